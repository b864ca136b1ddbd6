// argv -> Options as a table, without starting the program.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hookreport {
namespace {

// Splits `words` on spaces into an argv that starts with the program's name.
ParsedArgs Parse(const std::string& words) {
  // ParseArgs takes argv[0] as the program, so the list starts with a name that is not parsed.
  // These strings own the characters argv points to, so they must outlive the call below.
  std::vector<std::string> args{"hookreport"};
  std::istringstream in(words);
  // Extraction skips runs of whitespace, so "" yields the program's name alone. Quotes are not
  // interpreted and stay in the word, and an empty argument can only be written attached, as in
  // "--svg=".
  for (std::string w; in >> w;) args.push_back(w);
  std::vector<char*> argv;
  // The pointers are taken only once args has stopped growing: a later push_back could move the
  // strings and leave these pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  // argv ends with a null pointer, as main's does; argc below is taken from args and so does not
  // count it.
  argv.push_back(nullptr);
  return ParseArgs(static_cast<int>(args.size()), argv.data());
}

// Rows that must parse. The trace files follow the operand: none gives the bare names, while "run"
// and "run/" both give "run/KALVORN.DBX", so a slash is added only where it is missing. Names
// given by --events and --names are kept as they are, without the operand "d" in front.
TEST(Options, Settings) {
  // The row values are positional, and the three bools stand in the order threads, check, strict:
  // "--check --strict" is false, true, true. A field added in the middle shifts every row.
  const struct {
    const char* args;
    TextReport text;
    bool threads, check, strict;
    int depth;
    const char *events, *names, *output, *svg;
  } cases[] = {
      {"", TextReport::kFlat, false, false, false, 0, "KALVORN.DBX", "KALVORN.NMS", "", ""},
      {"run", TextReport::kFlat, false, false, false, 0, "run/KALVORN.DBX", "run/KALVORN.NMS", "",
       ""},
      {"run/", TextReport::kFlat, false, false, false, 0, "run/KALVORN.DBX", "run/KALVORN.NMS", "",
       ""},
      {"--tree --depth 3", TextReport::kTree, false, false, false, 3, "KALVORN.DBX", "KALVORN.NMS",
       "", ""},
      {"--tr --dep=2", TextReport::kTree, false, false, false, 2, "KALVORN.DBX", "KALVORN.NMS", "",
       ""},
      {"--threads -o t.txt", TextReport::kFlat, true, false, false, 0, "KALVORN.DBX", "KALVORN.NMS",
       "t.txt", ""},
      // A viewer file alone writes no text report.
      {"--svg f.svg d", TextReport::kNone, false, false, false, 0, "d/KALVORN.DBX", "d/KALVORN.NMS",
       "", "f.svg"},
      {"--svg f.svg --flat", TextReport::kFlat, false, false, false, 0, "KALVORN.DBX",
       "KALVORN.NMS", "", "f.svg"},
      {"--check --strict", TextReport::kNone, false, true, true, 0, "KALVORN.DBX", "KALVORN.NMS",
       "", ""},
      {"--events e --names n d", TextReport::kFlat, false, false, false, 0, "e", "n", "", ""},
      {"--folded", TextReport::kFolded, false, false, false, 0, "KALVORN.DBX", "KALVORN.NMS", "",
       ""},
      {"--dump", TextReport::kDump, false, false, false, 0, "KALVORN.DBX", "KALVORN.NMS", "", ""},
  };
  for (const auto& c : cases) {
    // All rows fail on the same lines below, so the trace is what tells which arguments a failure
    // belongs to.
    SCOPED_TRACE(c.args);
    const ParsedArgs p = Parse(c.args);
    // A row that does not parse ends the whole test here, with the parser's message, since its
    // options would mean nothing.
    ASSERT_EQ(p.action, ParsedArgs::kRun) << p.error;
    const Options& o = p.options;
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.threads, c.threads);
    EXPECT_EQ(o.check, c.check);
    EXPECT_EQ(o.strict, c.strict);
    // 0 stands for no --depth given; the same value on the command line is refused, as UsageErrors
    // checks.
    EXPECT_EQ(o.depth, c.depth);
    EXPECT_EQ(o.events, c.events);
    EXPECT_EQ(o.names, c.names);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.svg, c.svg);
  }
}

TEST(Options, ViewsAndSelections) {
  ParsedArgs p =
      Parse("--graph --sort avg --limit 5 --min 2.5% --focus a --focus 'b*' --exclude c");
  ASSERT_EQ(p.action, ParsedArgs::kRun) << p.error;
  EXPECT_EQ(p.options.text, TextReport::kGraph);
  EXPECT_EQ(p.options.table.sort, SortKey::kAvg);
  EXPECT_EQ(p.options.table.limit, 5u);
  // 2.5 has an exact binary form, so comparing for equality holds; a value such as 0.1 would
  // depend on how both sides were rounded.
  EXPECT_EQ(p.options.table.min_pct, 2.5);
  // Repeated options add up in the order given. The single quotes remain because Parse splits on
  // whitespace only, with no shell to remove them.
  EXPECT_EQ(p.options.focus, (std::vector<std::string>{"a", "'b*'"}));
  EXPECT_EQ(p.options.exclude, std::vector<std::string>{"c"});
  p = Parse("--callees parse_* run");
  ASSERT_EQ(p.action, ParsedArgs::kRun) << p.error;
  EXPECT_EQ(p.options.text, TextReport::kCallees);
  // --callees takes the next word as its function, which leaves "run" as the operand that the
  // events path is built from.
  EXPECT_EQ(p.options.function, "parse_*");
  EXPECT_EQ(p.options.events, "run/KALVORN.DBX");
  p = Parse("--diff base --limit 3 now");
  ASSERT_EQ(p.action, ParsedArgs::kRun) << p.error;
  EXPECT_EQ(p.options.text, TextReport::kDiff);
  EXPECT_EQ(p.options.base, "base");
  // The trace files come from the operand "now"; the argument of --diff goes to base alone.
  EXPECT_EQ(p.options.names, "now/KALVORN.NMS");
  // Without a report named, --sort orders the default flat profile.
  p = Parse("--sort calls");
  EXPECT_EQ(p.options.text, TextReport::kFlat);
  EXPECT_EQ(p.options.table.sort, SortKey::kCalls);
}

TEST(Options, MergeThreadsGoesWithTheFlameGraph) {
  const ParsedArgs p = Parse("--svg f.svg --merge-threads");
  ASSERT_EQ(p.action, ParsedArgs::kRun) << p.error;
  EXPECT_TRUE(p.options.merge_threads);
  EXPECT_FALSE(Parse("--svg f.svg").options.merge_threads);
  // Both options are valid by themselves; it is the missing --svg that makes the pair an error.
  EXPECT_EQ(Parse("--merge-threads --folded").error, "--merge-threads goes with --svg");
}

TEST(Options, HelpAndVersionWinOverWhatFollows) {
  // --bogus would be an unknown option by itself, so kHelp shows that parsing settles on --help
  // before reaching it.
  EXPECT_EQ(Parse("--help --bogus").action, ParsedArgs::kHelp);
  EXPECT_EQ(Parse("-V").action, ParsedArgs::kVersion);
  EXPECT_EQ(Parse("--flat -h").action, ParsedArgs::kHelp);
}

// Errors say what getopt knows: the option's own name, never a stray "-".
TEST(Options, UsageErrors) {
  // Each row gives the exact message. For suggestions, "--calers" is one edit from --callers and
  // two from --callees, hence that order; "--dim" is two edits from each of its three. "--flatten"
  // is three edits from --flat and qualifies only because it begins with that name.
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--nonsense", "unknown option '--nonsense'"},
      {"--nonsense=1", "unknown option '--nonsense'"},
      {"-x", "unknown option '-x'"},
      {"--flat -qx", "unknown option '-q'"},
      // Close: within edit distance 2, or an option the name begins with; nearest first.
      {"--treee", "unknown option '--treee' (did you mean --tree?)"},
      {"--Tree", "unknown option '--Tree' (did you mean --tree?)"},
      {"--graf", "unknown option '--graf' (did you mean --graph?)"},
      {"--exlude x", "unknown option '--exlude' (did you mean --exclude?)"},
      {"--mergethreads", "unknown option '--mergethreads' (did you mean --merge-threads?)"},
      {"--flatten", "unknown option '--flatten' (did you mean --flat?)"},
      {"--svgfile=x", "unknown option '--svgfile' (did you mean --svg?)"},
      {"--calers", "unknown option '--calers' (did you mean --callers or --callees?)"},
      {"--dumps", "unknown option '--dumps' (did you mean --dump?)"},
      {"--sorts", "unknown option '--sorts' (did you mean --sort?)"},
      {"--dim", "unknown option '--dim' (did you mean --dump, --diff or --min?)"},
      {"--flat=3", "--flat does not take an argument"},
      {"--help=3", "--help does not take an argument"},
      {"--s", "ambiguous option: --s (--strict, --speedscope, --svg, --sort)"},
      {"--sort size", "--sort: not one of self, total, calls, name, avg: 'size'"},
      {"--limit 0", "--limit: not a positive number: '0'"},
      {"--min 101", "--min: not a percentage from 0 to 100: '101'"},
      {"--min 5x", "--min: not a percentage from 0 to 100: '5x'"},
      {"--tree --sort calls",
       "--sort, --limit and --min go with the flat profile, the graph and --diff"},
      {"--diff base --sort calls",
       "--sort does not go with --diff, whose rows go by the change of self time"},
      {"--check --focus main", "--check reads the whole trace: no --focus or --exclude"},
      {"--graph --callers f", "only one text report at a time (--callers)"},
      {"--svg", "option requires an argument: --svg"},
      {"-o", "option requires an argument: -o"},
      {"--dep", "option requires an argument: --depth"},  // getopt knows the full name
      {"--tree --out", "option requires an argument: --output"},
      // An empty name would read as no file at all: the default trace, or no viewer file.
      {"--svg=", "--svg: empty file name"},
      {"--output=", "--output: empty file name"},
      {"--events= --tree", "--events: empty file name"},
      {"--diff=", "--diff: empty directory name"},
      {"--depth 0 --tree", "--depth: not a positive number: '0'"},
      {"--depth 3x --tree", "--depth: not a positive number: '3x'"},
      {"--depth 2", "--depth goes with --tree"},
      {"--tree --flat", "only one text report at a time (--flat)"},
      {"--tree --threads", "--threads goes with the flat profile"},
      {"--check --tree", "--check writes no report"},
      {"--check -o x", "--check writes no report"},
      {"--events e . extra", "--events and --names name one trace: give at most one directory"},
      {"--processes --tree", "--processes goes with the flat profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ParsedArgs p = Parse(c.args);
    // Not an ASSERT, so the message is still compared when the action is wrong, and the remaining
    // rows still run.
    EXPECT_EQ(p.action, ParsedArgs::kUsageError);
    EXPECT_EQ(p.error, c.error);
  }
}

}  // namespace
}  // namespace hookreport
