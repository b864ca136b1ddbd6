// The command line: argv turned into Options, with no output and no other effect, so that
// it can be tested as a table. Not thread-safe (getopt's state is global).
#ifndef HOOKREPORT_OPTIONS_H_
#define HOOKREPORT_OPTIONS_H_

#include <string>
#include <vector>

#include "table_options.h"
#include "text_report.h"

namespace hookreport {

struct Options {
  TextReport text = TextReport::kNone;
  bool threads = false;
  bool processes = false;  // --processes
  bool check = false;
  bool strict = false;
  int depth = 0;
  // The traces: each operand a trace directory, a directory of trace directories or an
  // event file (see operands.h); "." when none is given. `dir` is the first.
  std::vector<std::string> operands;
  std::string dir = ".";
  // The trace files as a single trace directory would hold them, defaulted from dir;
  // files_given when --events or --names named them.
  std::string events, names;
  bool files_given = false;
  std::string output;  // -o; empty for stdout
  std::string chrome, speedscope, svg;
  bool merge_threads = false;               // --svg without a frame per thread
  std::string function;                     // --callers, --callees
  std::string base;                         // --diff: the base run (an operand as above)
  std::vector<std::string> focus, exclude;  // --focus, --exclude, each as often as given
  TableOptions table;                       // --sort, --limit, --min
  bool table_set = false;                   // one of them was given
  bool sort_set = false;                    // --sort was given
};

struct ParsedArgs {
  enum Action { kRun, kHelp, kVersion, kUsageError };
  Action action = kRun;
  Options options;
  std::string error;     // for kUsageError: what is wrong, without the program's name
  bool try_help = true;  // for kUsageError: the line ends by pointing to --help
};

// Parses argv (argv[0] is the program). Every option's conflicts are settled here: a
// kRun result is a consistent set of reports.
ParsedArgs ParseArgs(int argc, char** argv);

// The --help text.
extern const char kUsage[];

}  // namespace hookreport

#endif  // HOOKREPORT_OPTIONS_H_
