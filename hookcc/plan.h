// The compile plan: which sources of a command are instrumented at all, how the recorder
// is linked, and the argument list of the instrumented compile.
//
// Pure functions of their arguments and the environment: thread-safe.
#ifndef HOOKCC_PLAN_H_
#define HOOKCC_PLAN_H_

#include <string>
#include <vector>

#include "args.h"
#include "source.h"

namespace hookcc {

// Whether the source is to be instrumented at all: a regular file that HOOKCC_ONLY and
// HOOKCC_EXCLUDE (colon-separated globs) select. The result's reason is empty when it is.
Source Select(const SourceArg& a);

// Whether the link is static (-static, --static or -static-pie among `args`): the
// recorder's archive is linked then, since no shared library can be.
bool LinksStatically(const std::vector<std::string>& args);

// The flags that link the recorder from `libdir` into a program or shared library: the
// shared library with an rpath, or for a static link the archive by its path (so that no
// other libhookrec.a on the user's -L path is taken instead). This is the one place that
// says how the recorder is linked.
std::vector<std::string> RecorderLinkFlags(const std::string& libdir, bool static_link);

// The arguments (after the compiler's name) of the compile with every instrumented
// source's copy in the place of the source: `-iquote DIR` first for each source's own
// directory (quoted includes are looked up beside the original), and at the end
// -fdebug-prefix-map for the copies' directories (with -g), -MF for the depfile the
// compiler would name itself (one source, -MD without -MF), and `link`.
std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link);

}  // namespace hookcc

#endif  // HOOKCC_PLAN_H_
