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

// Whether HOOKCC_ONLY and HOOKCC_EXCLUDE select the file `path`: a source, or a project
// file that a source includes.
bool Selected(const std::string& path);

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

// The arguments (after the compiler's name) of the compile with every source's copy (its
// whole translation unit with the includes expanded, s.temp_path) in the place of the
// source; gcc's copies are compiled as preprocessed (-Wp,-fpreprocessed,-fdirectives-only
// at the end, without the options that conflict with it). What the expanding run has done
// is left out: the depfile options (it wrote the depfile) and -include and -imacros (their
// text is in the copy); DropsForExpanded() says which. At the end go -fdebug-prefix-map
// for the copies' directories (with -g) and `link`. Nothing is put
// between the first arguments, so a wrapper such as ccache or distcc in front of the
// compiler sees its command line as the user wrote it.
// With `only_copies` the inputs without a copy are left out (they are compiled apart).
std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link,
                                          bool only_copies = false);

// Whether the compile of the expanded copies leaves out the option `a` (and its value,
// when it takes one): a depfile option or -include, -imacros.
bool DropsForExpanded(const std::string& a);

// Whether gcc refuses the option `a` together with -fdirectives-only and it can be left
// out of gcc's expanding run and of the compile of its text (-Wunused-macros, whose
// warnings a plain preprocessing run gives instead).
bool IsDirectivesOnlyConflict(const std::string& a);

// The arguments (after the compiler's name) that preprocess `copy` (a marked copy of a
// source's expanded text, view.h) as the command compiles the source: every option but
// those that write files, pick the output or change its form (-c, -S, -o, -M...,
// -save-temps, -d...) and those whose text the copy holds already (-include, -imacros),
// and no input but `copy`, read as C, with the macro definitions listed in the output
// (-dD).
std::vector<std::string> PreprocessArgs(const std::vector<std::string>& args,
                                        const CommandInfo& info, const std::string& copy);

// The arguments (after the compiler's name) of the run that writes `source`'s whole
// translation unit with its includes expanded into `out`: gcc's -fdirectives-only, or
// clang's -frewrite-includes when `rewrite`, with -E and every option of the command but
// its inputs and outputs (-c, -S, -o, -save-temps, -d..., linker options). The depfile
// options stay, so that this run writes the depfile the compile would, naming the file
// (-MF) and the target (-MQ) the compile would when the command leaves them to it (gcc
// names it after the source for -Wp,-MD,FILE, clang after the object).
std::vector<std::string> ExpandArgs(const std::vector<std::string>& args, const CommandInfo& info,
                                    const std::string& source, const std::string& out,
                                    bool rewrite);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_PLAN_H_
