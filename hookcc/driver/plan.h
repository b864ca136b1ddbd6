// The compile plan: which sources of a command are instrumented at all, how the recorder
// is linked, and the argument list of the instrumented compile.
//
// Pure functions of their arguments and the environment: thread-safe.
#ifndef HOOKCC_DRIVER_PLAN_H_
#define HOOKCC_DRIVER_PLAN_H_

#include <string>
#include <vector>

#include "driver/args.h"
#include "driver/source.h"

namespace hookcc {

// Whether the source is to be instrumented at all: a regular file that HOOKCC_ONLY and
// HOOKCC_EXCLUDE (colon-separated globs) select. The result's reason is empty when it is.
Source Select(const SourceArg& a);

// The input of `args` (as written) that the command's output would overwrite: the -o
// file or the depfile, when it is a regular file that is one of the inputs by any name
// (the same path written otherwise, a hard or symbolic link). Empty when there is none.
std::string OverwrittenInput(const std::vector<std::string>& args, const CommandInfo& info);

// The recorder library that HOOKCC_RECORDER's value names: "hookrec-mapped" for "mapped"
// or no value (unset or empty), "hookrec" for "write"; "" for any other value.
std::string RecorderLibrary(const char* value);

// Whether the link is static (-static, --static or -static-pie among `args`): the
// recorder's archive is linked then, since no shared library can be.
bool LinksStatically(const std::vector<std::string>& args);

// The flags that link the recorder `library` (see RecorderLibrary) from `libdir` into a
// program or shared library: the shared library with an rpath, or for a static link the
// archive by its path (so that no other archive of that name on the user's -L path is
// taken instead). This is the one place that says how the recorder is linked.
std::vector<std::string> RecorderLinkFlags(const std::string& libdir, const std::string& library,
                                           bool static_link);

// The arguments (after the compiler's name) of the compile with every instrumented
// source's copy in the place of the source, and hookcc's own options where only the
// compiler reads them: `-iquote DIR` for each source's own directory (quoted includes are
// looked up beside the original) just before the user's first -iquote, or else at the
// end; and at the end -fdebug-prefix-map for the copies' directories (with -g), -MF for
// the depfile the compiler would name itself (one source, -MD without -MF), and `link`.
// Nothing is put between the first arguments, so a wrapper such as ccache or distcc in
// front of the compiler sees its command line as the user wrote it.
std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link);

// The arguments (after the compiler's name) that preprocess `copy` (a marked copy of a
// source, view.h) as the command compiles the source: every option but those that write
// files, pick the output or change its form (-c, -S, -o, -M..., -save-temps, -d...), and
// no input but `copy`, read as C, with `-iquote DIR` for the source's own directory, and
// the macro definitions listed in the output (-dD).
std::vector<std::string> PreprocessArgs(const std::vector<std::string>& args,
                                        const CommandInfo& info, const std::string& source,
                                        const std::string& copy);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_PLAN_H_
