// hookcc's command: `hookcc COMPILER ARGS...` runs the compiler command with every C
// source that it compiles instrumented (a view of it run through hookgen, the insertions
// checked per function), and the recorder added to a command that links. A function that
// cannot be instrumented safely is left as it is with one warning; a file that does not
// compile instrumented is built from its original text with one warning; a command that
// compiles no C source is run as it is.
//
// hookcc is two layers, one folder each:
//   driver/ runs the compile: args.h reads the command line, command.h tells the
//     compiler from the wrappers in front of it, plan.h decides what is instrumented and writes the
//     compile's arguments, paths.h finds the tools and names files, tempfiles.h owns the
//     temporary files, process.h runs programs, depfile.h mends depfiles, diagnostics.h
//     says what happened, source.h is the record of one source they pass along, and this
//     unit runs the whole command;
//   text/ works on the text of one source, its whole translation unit as the compiler
//     expands its includes: expanded.h reads the line markers (which file, project or
//     system, and which line each offset comes from), lexer.h classifies its
//     characters, view.h makes the view hookgen reads, functions.h finds the
//     definitions, names.h and returns.h read their names and returns, form.h and
//     insertions.h give the inserted text, check.h checks hookgen's output per
//     definition, and instrument.h, the one entry the driver calls, prepares a source
//     and writes the copy that is compiled.
//
// Not thread-safe: it owns the process's temporary files and signal handlers.
#ifndef HOOKCC_DRIVER_DRIVER_H_
#define HOOKCC_DRIVER_DRIVER_H_

namespace hookcc {

// The whole program; returns the exit status.
int HookccMain(int argc, char** argv);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_DRIVER_H_
