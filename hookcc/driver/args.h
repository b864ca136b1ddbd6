// What a compiler command line does, as far as hookcc needs to know: which arguments are
// C source files that it compiles, whether it links, where its depfile goes, and whether
// hookcc must leave the command alone altogether. The options are those of the gcc and
// clang drivers.
//
// Pure functions: thread-safe.
#ifndef HOOKCC_DRIVER_ARGS_H_
#define HOOKCC_DRIVER_ARGS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

struct SourceArg {
  size_t index;      // position in the argument list (after the compiler)
  std::string path;  // the argument as written
};

struct CommandInfo {
  // Run the command exactly as given: it preprocesses only, reads standard input, has no
  // input files, or is otherwise not one that hookcc changes. `why` says which.
  bool passthrough = false;
  std::string why;
  bool stdin_source = false;           // it compiles C from standard input (-x c -)
  bool links = false;                  // no -c, -S, -E: the recorder is added
  bool compiles = false;               // at least one input is compiled (C or not)
  std::vector<SourceArg> sources;      // the C sources compiled (to be instrumented)
  std::vector<SourceArg> cxx_sources;  // .c files that a C++ driver compiles as C++
  std::vector<size_t> inputs;          // every input file's position in the argument list
  std::vector<size_t> compiled;        // those of the inputs that are compiled (C or not)
  bool wants_depfile = false;          // -MD or -MMD (or -Wp,-MD,FILE)
  std::string depfile;                 // -MF FILE or -Wp,-MD,FILE, when given
  std::string output;                  // -o FILE, when given
  bool debug_info = false;             // a -g option other than -g0
};

// True for an option whose value is the next argument when it is not joined to it.
bool TakesValue(std::string_view option);

// Classifies `args`, the arguments that follow the compiler's name. A C++ driver
// (`cxx_driver`: g++, clang++, c++) compiles a .c file as C++, so for it only a file given
// after `-x c` is a C source.
CommandInfo ClassifyArgs(const std::vector<std::string>& args, bool cxx_driver = false);

// True when the compiler named `compiler` (a path or a name) is a C++ driver: its base
// name holds "++".
bool IsCxxDriver(const std::string& compiler);

// The depfile that the compiler writes for `source` when -MD or -MMD is given without
// -MF: the -o file with its suffix replaced by .d, or else the source's base name with .d.
std::string DefaultDepfile(const CommandInfo& info, const std::string& source);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_ARGS_H_
