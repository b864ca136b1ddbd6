/*
 * Turns the command line into Options, or into a request for help or the version, or into a usage
 * error. ParseArgs runs getopt_long over the options, storing each value as it comes and stopping
 * at the first error, then collects the operands. Settle follows once everything is known, because
 * it rejects combinations and fills in defaults that depend on several options. getopt's own
 * messages are switched off; BadOption, MissingArgument and UnknownOption word them instead, using
 * the same option table that drives the parsing.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "edit_distance.h"
#include "input.h"
#include "trace_format.h"

namespace hookreport {

const char kUsage[] =
    "Usage: hookreport [OPTIONS] [TRACE...]\n"
    "Read the traces (the files KALVORN.DBX and KALVORN.NMS) and report where the time\n"
    "went. A TRACE is a directory that holds a trace (default .), a directory whose\n"
    "subdirectories hold one each (one per process), or an event file with its name\n"
    "file beside it. The reports sum over all the traces given.\n"
    "\n"
    "Reports (text, on stdout or -o FILE; the flat profile is the default):\n"
    "      --flat             flat profile, one line per function, by self time\n"
    "      --threads          with the flat profile: one table per thread as well\n"
    "      --processes        with the flat profile: one table per process as well\n"
    "      --tree             call tree per thread, merged by call path\n"
    "      --depth N          with --tree: show N levels (1 = the roots only)\n"
    "      --folded           folded stacks (a;b;c self-ms) for flame-graph tools\n"
    "      --dump             every record: offset, +/-, thread, time, index, name\n"
    "      --graph            call graph: each function's callers and callees\n"
    "      --callers NAME     the part of the call graph that shows who calls NAME\n"
    "      --callees NAME     the part of the call graph that shows what NAME calls\n"
    "      --diff BASE        flat profile of the traces against the one of BASE (a TRACE)\n"
    "      --check            validate each trace only; exit 1 when one is damaged\n"
    "Selecting (NAME is a function's name or a glob such as 'parse_*'):\n"
    "      --focus NAME       only the calls that run inside NAME (and their callers)\n"
    "      --exclude NAME     leave out the calls of NAME and everything they call\n"
    "      --sort KEY         order rows by self, total, calls, name or avg (total/call)\n"
    "      --limit N          show the first N rows\n"
    "      --min PCT          hide rows whose total time is below PCT% of all time\n"
    "Viewer files (any of them, together with a text report or alone):\n"
    "      --chrome FILE      Chrome Trace Event JSON (Perfetto, chrome://tracing)\n"
    "      --speedscope FILE  speedscope JSON, one profile per thread\n"
    "      --svg FILE         interactive SVG flame graph, one root per thread\n"
    "      --merge-threads    with --svg: merge the threads' call paths\n"
    "Other options:\n"
    "      --events FILE      the event file of a single trace (default DIR/KALVORN.DBX)\n"
    "      --names FILE       its name file (default DIR/KALVORN.NMS)\n"
    "  -o, --output FILE      write the text report to FILE\n"
    "      --strict           treat damage in the trace as an error (exit 1)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 success (damage is reported as warnings), 1 damage under --strict or\n"
    "--check, 2 bad usage or an unreadable or unwritable file.\n";

namespace {

// Values start at 256, above any character, so a long option cannot be confused with a short
// letter or with getopt's ':' and '?'. BadOption relies on this bound to recognize a long option.
enum Option {
  kFlat = 256,
  kThreads,
  kProcesses,
  kTree,
  kDepth,
  kFolded,
  kDump,
  kCheck,
  kStrict,
  kChrome,
  kSpeedscope,
  kSvg,
  kEvents,
  kNames,
  kMergeThreads,
  kGraph,
  kCallers,
  kCallees,
  kDiff,
  kFocus,
  kExclude,
  kSort,
  kLimit,
  kMin,
};

// With a null flag pointer getopt_long returns the last field, so output, help and version share
// the cases of their short letters. The loops in this file stop at the null name, so that entry
// has to stay last. Suggestions at equal distance and the lists of ambiguous names follow the
// order here.
constexpr option kOptions[] = {
    {"flat", no_argument, nullptr, kFlat},
    {"threads", no_argument, nullptr, kThreads},
    {"processes", no_argument, nullptr, kProcesses},
    {"tree", no_argument, nullptr, kTree},
    {"depth", required_argument, nullptr, kDepth},
    {"folded", no_argument, nullptr, kFolded},
    {"dump", no_argument, nullptr, kDump},
    {"check", no_argument, nullptr, kCheck},
    {"strict", no_argument, nullptr, kStrict},
    {"chrome", required_argument, nullptr, kChrome},
    {"speedscope", required_argument, nullptr, kSpeedscope},
    {"svg", required_argument, nullptr, kSvg},
    {"events", required_argument, nullptr, kEvents},
    {"names", required_argument, nullptr, kNames},
    {"merge-threads", no_argument, nullptr, kMergeThreads},
    {"graph", no_argument, nullptr, kGraph},
    {"callers", required_argument, nullptr, kCallers},
    {"callees", required_argument, nullptr, kCallees},
    {"diff", required_argument, nullptr, kDiff},
    {"focus", required_argument, nullptr, kFocus},
    {"exclude", required_argument, nullptr, kExclude},
    {"sort", required_argument, nullptr, kSort},
    {"limit", required_argument, nullptr, kLimit},
    {"min", required_argument, nullptr, kMin},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The result carries fresh Options: whatever was parsed before the error is dropped.
ParsedArgs Error(std::string what) {
  ParsedArgs p;
  p.action = ParsedArgs::kUsageError;
  p.error = std::move(what);
  return p;
}

// The long option argv[i] names, without its argument ("--svg" for "--svg=x").
std::string OptionName(const char* arg) {
  std::string s = arg;
  const auto eq = s.find('=');
  return eq == std::string::npos ? s : s.substr(0, eq);
}

}  // namespace

namespace {

// "unknown option '--treee' (did you mean --tree?)": the options within edit distance 2 of
// the name, or that it begins with ("--flatten": --flat), nearest first.
std::string UnknownOption(const std::string& name) {
  std::string s = "unknown option '" + name + "'";
  // Needs a name of at least two characters, which BadOption ensures by calling this for names
  // that begin with "--".
  const std::string_view bare = std::string_view(name).substr(2);
  std::vector<std::pair<std::size_t, const char*>> close;
  for (const option* o = kOptions; o->name && !bare.empty(); ++o) {
    // A name that matches just by its beginning ranks as 3, behind the real near misses: "flatten"
    // is three edits from "flat" and is offered on the strength of its prefix.
    const std::size_t d = EditDistance(bare, o->name, 2);
    if (d <= 2 || bare.starts_with(o->name))
      close.push_back({std::min<std::size_t>(d, 3), o->name});
  }
  // Stable, so that equal distances keep the table's order.
  std::stable_sort(close.begin(), close.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Three candidates read "(did you mean --a, --b or --c?)". ParseArgs looks for the closing "?)"
  // to tell whether a suggestion was made, so the two have to change together.
  for (std::size_t i = 0; i < close.size(); ++i) {
    s += i == 0 ? " (did you mean --" : i + 1 == close.size() ? " or --" : ", --";
    s += close[i].second;
  }
  return close.empty() ? s : s + "?)";
}

// What getopt_long's '?' means for argv[at]: an unknown option, an ambiguous abbreviation,
// or an argument given to an option that takes none.
// (optopt holds the short option's letter, the long option's value, or 0; a bad letter in
// a group of short options leaves argv[optind - 1] at the argument before the group.)
std::string BadOption(const char* arg, int optopt_value) {
  const std::string name = OptionName(arg);
  const std::string bare = name.size() > 2 ? name.substr(2) : "";
  std::vector<const option*> matches;
  // Repeats getopt_long's rule for abbreviations: an exact name wins at once, otherwise each
  // option that begins with the text is a candidate.
  for (const option* o = kOptions; o->name && name.starts_with("--"); ++o) {
    if (bare == o->name) {
      matches.assign(1, o);
      break;
    }
    if (std::string_view(o->name).starts_with(bare)) matches.push_back(o);
  }
  // The argument before a group may itself be a long option. For "--flat -xV" arg is "--flat" but
  // optopt is 'x', which is neither 0, nor 256 or more, nor the value of --flat, so the short
  // letter is reported. The last test is for "--help=x", where optopt is 'h' although a long
  // option was meant.
  const bool is_long =
      name.starts_with("--") && (optopt_value == 0 || optopt_value >= 256 ||
                                 (matches.size() == 1 && matches[0]->val == optopt_value));
  if (!is_long) return std::string("unknown option '-") + static_cast<char>(optopt_value) + "'";
  // The name is shorter than the argument just when an '=' was cut off. The message gives the full
  // name, so "--fla=x" is reported as --flat.
  if (matches.size() == 1 && matches[0]->has_arg == no_argument && name.size() < strlen(arg)) {
    return std::string("--") + matches[0]->name + " does not take an argument";
  }
  // "--ch" gives "ambiguous option: --ch (--check, --chrome)".
  if (matches.size() > 1) {
    std::string s = "ambiguous option: " + name + " (";
    for (std::size_t i = 0; i < matches.size(); ++i) {
      s += (i ? ", --" : "--") + std::string(matches[i]->name);
    }
    return s + ")";
  }
  return UnknownOption(name);
}

// The option that getopt_long's ':' is about, by its full name ("--depth" for "--dep").
std::string MissingArgument(const char* arg, int optopt_value) {
  const std::string name = OptionName(arg);
  // A short option such as "-o" is already in the form to show.
  if (!name.starts_with("--")) return name;
  for (const option* o = kOptions; o->name; ++o) {
    // The value picks the option that getopt_long settled on, and the prefix test confirms that
    // the argument really spells it.
    if (o->val == optopt_value && std::string_view(o->name).starts_with(name.substr(2))) {
      return std::string("--") + o->name;
    }
  }
  return name;
}

// For an option that names a file or directory: "" or the error for an empty name, which
// would otherwise read as no file given at all.
std::string EmptyName(int c, const char* arg) {
  if (*arg) return {};
  // The lookup goes by value, so an empty name after -o is reported under --output.
  for (const option* o = kOptions; o->name; ++o) {
    if (o->val == c) {
      return std::string("--") + o->name +
             (c == kDiff ? ": empty directory name" : ": empty file name");
    }
  }
  return "empty file name";
}

// Keys have to match exactly, with no abbreviations or other case. On failure *key is left as it
// was.
bool SortKeyNamed(const std::string& s, SortKey* key) {
  static constexpr std::pair<const char*, SortKey> kKeys[] = {{"self", SortKey::kSelf},
                                                              {"total", SortKey::kTotal},
                                                              {"calls", SortKey::kCalls},
                                                              {"name", SortKey::kName},
                                                              {"avg", SortKey::kAvg}};
  for (const auto& [name, k] : kKeys) {
    if (s == name) {
      *key = k;
      return true;
    }
  }
  return false;
}

bool Percent(const char* s, double* out) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const double v = std::strtod(s, &end);
  // The range test is written as a negation so that "nan" is refused too: both comparisons are
  // false for it.
  if (end == s || errno != 0 || !(v >= 0 && v <= 100)) return false;
  // One percent sign may follow the number, so "5" and "5%" mean the same; the next test refuses
  // anything after it, as in "5%%".
  if (*end == '%') ++end;
  if (*end != 0) return false;
  *out = v;
  return true;
}

bool PositiveInt(const char* s, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // Refuses an empty string, trailing text ("5x"), overflow, and values outside 1 to 1000000000.
  // The upper limit is tested while the value is still a long, so the cast below cannot cut it
  // off.
  if (end == s || *end != 0 || errno != 0 || v < 1 || v > 1000000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// --sort, --limit, --min; "" or what is wrong with the argument.
std::string TableOption(int c, const char* arg, Options& o) {
  // Settle needs to know that one of the three was given, whatever its value, to refuse them
  // beside a report without such rows. --sort has a flag of its own because --diff accepts the
  // other two.
  o.table_set = true;
  int n = 0;
  switch (c) {
    case kSort:
      o.sort_set = true;
      if (SortKeyNamed(arg, &o.table.sort)) return {};
      return std::string("--sort: not one of self, total, calls, name, avg: '") + arg + "'";
    case kLimit:
      if (!PositiveInt(arg, &n))
        return std::string("--limit: not a positive number: '") + arg + "'";
      o.table.limit = static_cast<std::size_t>(n);
      return {};
    // Stands for --min, the one other option that ParseArgs sends here.
    default:
      if (Percent(arg, &o.table.min_pct)) return {};
      return std::string("--min: not a percentage from 0 to 100: '") + arg + "'";
  }
}

// The settings that follow from the options given: conflicts, defaults, file names.
ParsedArgs Settle(ParsedArgs p) {
  // The conflict tests come before the defaults: they read kNone as "no text report asked for",
  // which would be lost once the flat profile is filled in.
  Options& o = p.options;
  const bool files = !o.chrome.empty() || !o.speedscope.empty() || !o.svg.empty();
  if (o.check && (o.text != TextReport::kNone || files || !o.output.empty())) {
    return Error("--check writes no report");
  }
  // kNone passes because --threads alone selects the flat profile further down; --processes works
  // the same way.
  if (o.threads && o.text != TextReport::kNone && o.text != TextReport::kFlat) {
    return Error("--threads goes with the flat profile");
  }
  if (o.processes && o.text != TextReport::kNone && o.text != TextReport::kFlat) {
    return Error("--processes goes with the flat profile");
  }
  if (o.check && o.processes) return Error("--check writes no report");
  // Both options describe a single trace, so they cannot be matched with several operands.
  if (o.files_given && o.operands.size() > 1) {
    return Error("--events and --names name one trace: give at most one directory");
  }
  // PositiveInt does not accept 0, which leaves 0 free to mean that no depth was given.
  if (o.depth && o.text != TextReport::kTree) return Error("--depth goes with --tree");
  if (o.merge_threads && o.svg.empty()) return Error("--merge-threads goes with --svg");
  // kNone is on the list because it may still become the flat profile below.
  const bool rows = o.text == TextReport::kNone || o.text == TextReport::kFlat ||
                    o.text == TextReport::kGraph || o.text == TextReport::kCallers ||
                    o.text == TextReport::kCallees || o.text == TextReport::kDiff;
  if (o.table_set && !rows) {
    return Error("--sort, --limit and --min go with the flat profile, the graph and --diff");
  }
  if (o.sort_set && o.text == TextReport::kDiff) {
    return Error("--sort does not go with --diff, whose rows go by the change of self time");
  }
  if (o.check && (!o.focus.empty() || !o.exclude.empty())) {
    return Error("--check reads the whole trace: no --focus or --exclude");
  }
  // Viewer files alone bring no text report: "--svg f.svg" writes just the SVG. Adding -o,
  // --threads or --processes asks for text after all, and so does a command line without viewer
  // files.
  if (o.text == TextReport::kNone && !o.check &&
      (o.threads || o.processes || !o.output.empty() || !files)) {
    o.text = TextReport::kFlat;
  }
  // Each name is filled in by itself. With --events alone the name file still comes from o.dir,
  // not from beside the given event file.
  if (o.events.empty()) o.events = InDir(o.dir, trace::kEventFileName);
  if (o.names.empty()) o.names = InDir(o.dir, trace::kNameFileName);
  return p;
}

}  // namespace

ParsedArgs ParseArgs(int argc, char** argv) {
  ParsedArgs p;
  Options& o = p.options;
  // Repeating the same report is allowed. On a conflict the whole of p is replaced, but o still
  // refers to its options, so the assignments a case makes after this call stay valid; the loop
  // then ends because the action is no longer kRun.
  const auto set_text = [&](TextReport t, const char* option) {
    if (o.text != TextReport::kNone && o.text != t) {
      p = Error(std::string("only one text report at a time (") + option + ")");
      return;
    }
    o.text = t;
  };
  // Stops getopt from printing its own messages, which would appear beside the ones returned here.
  opterr = 0;
  optind = 0;  // start afresh: ParseArgs may be called more than once
  int c;
  // The action is tested first, so nothing more is parsed after a conflict. The leading ':' in the
  // option string makes a missing argument come back as ':' instead of '?', which lets the two
  // errors be worded differently.
  while (p.action == ParsedArgs::kRun &&
         (c = getopt_long(argc, argv, ":o:hV", kOptions, nullptr)) != -1) {
    const bool file = c == kChrome || c == kSpeedscope || c == kSvg || c == kEvents ||
                      c == kNames || c == kDiff || c == 'o';
    // Tested ahead of the switch for all the options that name a file or directory, so no case
    // below stores an empty one.
    if (file) {
      if (std::string e = EmptyName(c, optarg); !e.empty()) return Error(e);
    }
    switch (c) {
      case kFlat:
        set_text(TextReport::kFlat, "--flat");
        break;
      case kTree:
        set_text(TextReport::kTree, "--tree");
        break;
      case kFolded:
        set_text(TextReport::kFolded, "--folded");
        break;
      case kDump:
        set_text(TextReport::kDump, "--dump");
        break;
      case kThreads:
        o.threads = true;
        break;
      case kProcesses:
        o.processes = true;
        break;
      case kCheck:
        o.check = true;
        break;
      case kStrict:
        o.strict = true;
        break;
      case kDepth:
        if (!PositiveInt(optarg, &o.depth)) {
          return Error(std::string("--depth: not a positive number: '") + optarg + "'");
        }
        break;
      case kChrome:
        o.chrome = optarg;
        break;
      case kSpeedscope:
        o.speedscope = optarg;
        break;
      case kSvg:
        o.svg = optarg;
        break;
      case kEvents:
        o.events = optarg;
        o.files_given = true;
        break;
      case kNames:
        o.names = optarg;
        o.files_given = true;
        break;
      case kMergeThreads:
        o.merge_threads = true;
        break;
      case kGraph:
        set_text(TextReport::kGraph, "--graph");
        break;
      case kCallers:
      case kCallees:
        // Both share o.function. They cannot be combined, since the second would be a second
        // report, but "--callers a --callers b" is accepted and keeps b.
        set_text(c == kCallers ? TextReport::kCallers : TextReport::kCallees,
                 c == kCallers ? "--callers" : "--callees");
        o.function = optarg;
        break;
      case kDiff:
        set_text(TextReport::kDiff, "--diff");
        o.base = optarg;
        break;
      case kFocus:
        // --focus and --exclude add up when repeated; for options with a single value the last one
        // counts.
        o.focus.push_back(optarg);
        break;
      case kExclude:
        o.exclude.push_back(optarg);
        break;
      case kSort:
      case kLimit:
      case kMin:
        if (std::string e = TableOption(c, optarg, o); !e.empty()) return Error(e);
        break;
      case 'o':
        o.output = optarg;
        break;
      // Help and version return at once: later arguments are not examined and Settle does not run,
      // but an error earlier on the line has already won.
      case 'h':
        p.action = ParsedArgs::kHelp;
        return p;
      case 'V':
        p.action = ParsedArgs::kVersion;
        return p;
      case ':':
        // By now optind is past the option that lacks its argument, so the element before it is
        // that option as typed.
        return Error("option requires an argument: " + MissingArgument(argv[optind - 1], optopt));
      default: {
        ParsedArgs bad = Error(BadOption(argv[optind - 1], optopt));
        // An error that ends in a suggestion turns the hint about --help off.
        bad.try_help = !bad.error.ends_with("?)");  // it names what was meant
        return bad;
      }
    }
  }
  // Reached with another action just when set_text found a second report; the error is returned
  // before the operands are read.
  if (p.action != ParsedArgs::kRun) return p;
  // getopt_long has moved the operands behind the options, so they start at optind even when the
  // two were mixed on the command line.
  for (int i = optind; i < argc; ++i) {
    if (!*argv[i]) return Error("empty directory name");
    o.operands.push_back(argv[i]);
  }
  // Has to precede Settle, which builds the default event and name files from o.dir. Without
  // operands o.dir keeps its initial value.
  if (!o.operands.empty()) o.dir = o.operands[0];
  return Settle(std::move(p));
}

}  // namespace hookreport
