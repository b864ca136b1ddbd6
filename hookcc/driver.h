// hookcc's command: `hookcc COMPILER ARGS...` runs the compiler command with every C
// source that it compiles instrumented (prepared, run through hookgen, checked), and the
// recorder added to a command that links. A file that cannot be instrumented safely is
// built from its original text with one warning; a command that compiles no C source is
// run as it is.
//
// The steps live in their own units: args.h reads the command line, plan.h decides what
// is instrumented and writes the compile's arguments, instrument.h prepares each source,
// process.h runs programs, depfile.h mends depfiles, diagnostics.h says what happened.
//
// Not thread-safe: it owns the process's temporary files and signal handlers.
#ifndef HOOKCC_DRIVER_H_
#define HOOKCC_DRIVER_H_

namespace hookcc {

// The whole program; returns the exit status.
int HookccMain(int argc, char** argv);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_H_
