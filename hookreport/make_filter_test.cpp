// --make-filter: the filter file's syntax as hookcc reads it, which functions a trace of
// known calls and times leaves out, the file's lines, merging with --filter, and the
// program's handling of the files.
#include "make_filter.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "trace_fixture.h"

namespace hookreport {
namespace {

namespace fs = std::filesystem;
using fixture::TraceBuilder;

TEST(FilterFile, RulesAndErrors) {
  const struct {
    const char* text;
    std::vector<std::pair<bool, std::string>> rules;  // include?, glob
    int bad_line;                                     // 0: parses
  } cases[] = {
      {"", {}, 0},
      {"\n\n  \t\n", {}, 0},
      {"exclude foo\ninclude bar_*\n", {{false, "foo"}, {true, "bar_*"}}, 0},
      {"  exclude \t lua_[a-z]*  \r\n", {{false, "lua_[a-z]*"}}, 0},
      {"exclude foo# a comment at the end\n# a line of comment\n", {{false, "foo"}}, 0},
      {"exclude foo", {{false, "foo"}}, 0},  // no newline at the end
      {"exclude\n", {}, 1},
      {"exclude   # the glob is a comment\n", {}, 1},
      {"exclude a b\n", {}, 1},
      {"Exclude foo\n", {}, 1},
      {"excludefoo\n", {}, 1},
      {"include x\n\nkeep y\n", {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FilterRule> rules;
    int bad = 0;
    EXPECT_EQ(ParseFilter(c.text, &rules, &bad), c.bad_line == 0);
    if (c.bad_line) {
      EXPECT_EQ(bad, c.bad_line);
      continue;
    }
    std::vector<std::pair<bool, std::string>> got;
    for (const auto& r : rules) got.emplace_back(r.include, r.glob);
    EXPECT_EQ(got, c.rules);
  }
}

TEST(FilterFile, LastMatchDecides) {
  std::vector<FilterRule> rules;
  int bad = 0;
  ASSERT_TRUE(
      ParseFilter("exclude lua_*\ninclude lua_gettop\nexclude lua_gettop2\n", &rules, &bad));
  const auto decided = [&](const char* name) -> std::string {
    const FilterRule* r = DecidingRule(rules, name);
    return r ? (r->include ? "include " : "exclude ") + r->glob : "none";
  };
  EXPECT_EQ(decided("lua_settop"), "exclude lua_*");
  EXPECT_EQ(decided("lua_gettop"), "include lua_gettop");
  EXPECT_EQ(decided("lua_gettop2"), "exclude lua_gettop2");
  EXPECT_EQ(decided("luaV_execute"), "none");
}

// The glob written for a name matches that name alone; a name no rule can hold gets none.
TEST(FilterFile, GlobForMatchesTheNameOnly) {
  for (const std::string name : {"plain_name", "a*b", "q?", "br[ck]et", "back\\slash", "x]"}) {
    SCOPED_TRACE(name);
    const std::string glob = GlobFor(name);
    ASSERT_FALSE(glob.empty());
    EXPECT_EQ(fnmatch(glob.c_str(), name.c_str(), 0), 0);
    for (const std::string other : {"plain_nameX", "aXb", "qX", "brcket", "back/slash", ""}) {
      if (other != name) {
        EXPECT_NE(fnmatch(glob.c_str(), other.c_str(), 0), 0) << other;
      }
    }
    std::vector<FilterRule> rules;
    int bad = 0;
    EXPECT_TRUE(ParseFilter("exclude " + glob + "\n", &rules, &bad)) << "the line reads back";
  }
  for (const std::string& name : {std::string("with blank"), std::string("hash#"),
                                  std::string("tab\t"), std::string("nul\0", 4)}) {
    EXPECT_EQ(GlobFor(name), "") << name;
  }
}

// A trace of known calls on one clock. Every function but main and deep is called from
// main in turn, one call after another on thread 1; `spans` gives each call's span in ms.
struct Calls {
  std::string name;
  std::vector<std::uint32_t> spans;
};

std::vector<std::uint32_t> Spans(std::size_t n, std::uint32_t value = 0) {
  return std::vector<std::uint32_t>(n, value);
}

// n calls of which `ones` read 1 ms, `longs` read `long_ms`, the rest 0.
std::vector<std::uint32_t> Mixed(std::size_t n, std::size_t ones, std::size_t longs = 0,
                                 std::uint32_t long_ms = 30) {
  std::vector<std::uint32_t> s(n, 0);
  for (std::size_t i = 0; i < ones; ++i) s[i * (n / (ones + longs + 1))] = 1;
  for (std::size_t i = 0; i < longs; ++i) s[n - 1 - i * 7] = long_ms;
  return s;
}

TraceBuilder Build(const std::vector<Calls>& functions, std::size_t main_calls_more = 0,
                   std::size_t deep = 0) {
  TraceBuilder t;
  t.Name("main");
  for (const auto& f : functions) t.Name(f.name);
  if (deep) t.Name("deep");
  const auto deep_index = static_cast<std::uint16_t>(functions.size() + 2);
  std::uint32_t now = 0;
  t.Enter(1, now, 1);
  for (std::size_t f = 0; f < functions.size(); ++f) {
    const auto index = static_cast<std::uint16_t>(f + 2);
    for (const std::uint32_t span : functions[f].spans) {
      t.Enter(index, now, 1);
      now += span;
      t.Exit(index, now, 1);
    }
  }
  // main called again and again, briefly (a program that re-enters its main).
  for (std::size_t i = 0; i < main_calls_more; ++i) t.Enter(1, now, 1).Exit(1, now, 1);
  // A recursion `deep` levels down whose time passes at the bottom: every call's own span is
  // long, while its total time (counted once) over its calls is short.
  for (std::size_t i = 0; i < deep; ++i) t.Enter(deep_index, now, 1);
  now += 40;
  for (std::size_t i = 0; i < deep; ++i) t.Exit(deep_index, now, 1);
  t.Exit(1, now + 1, 1);
  return t;
}

struct Made {
  MadeFilter filter;
  std::string error;
};

Made MakeFrom(const TraceBuilder& t, const FilterCriteria& c = {},
              const GivenFilter* given = nullptr) {
  Made m;
  std::string text;
  Output out(&text);
  ReportSettings s;
  s.make_filter = &out;
  s.criteria = c;
  s.given_filter = given;
  Diagnostics diag([](const std::string&) {});
  Report report(s);
  Report::Trace& trace = report.AddTrace({}, &diag);
  trace.FeedNames(reinterpret_cast<const unsigned char*>(t.names.data()), t.names.size());
  m.error = report.ResolveNames();
  trace.FeedEvents(reinterpret_cast<const unsigned char*>(t.events.data()), t.events.size());
  trace.FinishEvents();
  report.FinishTraces();
  report.WriteReports();
  out.Commit();
  m.filter.text = text;
  m.filter.summary = report.filter_summary();
  return m;
}

// The names a filter's text excludes, in order.
std::vector<std::string> Excluded(const std::string& text) {
  std::vector<FilterRule> rules;
  int bad = 0;
  EXPECT_TRUE(ParseFilter(text, &rules, &bad)) << "line " << bad << " of\n" << text;
  std::vector<std::string> names;
  for (const auto& r : rules) {
    if (!r.include) names.push_back(r.glob);
  }
  return names;
}

std::vector<Calls> Known() {
  return {
      // 20000 calls, 5 of them straddling a tick: 0.25 us a call.
      {"tiny", Mixed(20000, 5)},
      // 30000 calls, 60 read 1 ms: 2 us a call, above the default 1.
      {"medium", Mixed(30000, 60)},
      // Short calls and one 30 ms stall, as when the recorder met a page fault: the stall
      // is one call in 20001, the rest are short.
      {"stalled", Mixed(20001, 2, 1)},
      // Short calls, but 10 in 20000 (0.05%) lasted 5 ms: the work is in those.
      {"sometimes_long", Mixed(20000, 2, 10, 5)},
      // Short but rare.
      {"rare", Spans(9999)},
      // Every call a tick long: 1000 us.
      {"slow", Spans(15000, 1)},
  };
}

TEST(MakeFilter, LeavesOutFrequentShortFunctionsOnly) {
  const Made m = MakeFrom(Build(Known(), 50000, 20000));
  ASSERT_EQ(m.error, "");
  // Most calls first.
  EXPECT_EQ(Excluded(m.filter.text), (std::vector<std::string>{"stalled", "tiny"}));
  // tiny's and stalled's 40001 calls of main's 50001, 20000 + 30000 + 20001 + 20000 + 9999 +
  // 15000, and deep's 20000: 185001.
  EXPECT_EQ(m.filter.summary, "leaves out 2 functions: 21.6% of the recorded calls");
  std::istringstream lines(m.filter.text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "# leaves out 2 functions: 21.6% of the recorded calls");
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("# made by hookreport --make-filter from 185001 calls:")) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "exclude stalled  # 20001 calls, 0.100 us per call, 1 of 2 ms or more");
  std::getline(lines, line);
  EXPECT_EQ(line, "exclude tiny  # 20000 calls, 0.250 us per call");
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Each criterion moved on its own brings in the function it held back.
TEST(MakeFilter, CriteriaAsGiven) {
  const struct {
    FilterCriteria criteria;
    std::vector<std::string> excluded;
  } cases[] = {
      {{10000, 0.5, 0.01}, {"main_helper", "stalled", "tiny"}},
      {{9999, 0.5, 0.01}, {"main_helper", "stalled", "tiny", "rare"}},
      {{10000, 2.0, 0.01}, {"main_helper", "medium", "stalled", "tiny"}},
      {{10000, 0.5, 0.06}, {"main_helper", "stalled", "sometimes_long", "tiny"}},
      {{10000, 0.2, 0.01}, {"main_helper", "stalled"}},
      {{10000, 0.5, 0}, {"main_helper", "tiny"}},  // no long call allowed at all
      // deep's calls are all long, main is main.
      {{10000, 1000, 100}, {"main_helper", "medium", "stalled", "sometimes_long", "tiny", "slow"}},
  };
  std::vector<Calls> known = Known();
  known.push_back({"main_helper", Spans(50000)});  // a name that only starts like main
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.criteria.min_calls << " calls, " << c.criteria.max_per_call_us << " us, "
                 << c.criteria.max_long_pct << "%");
    const Made m = MakeFrom(Build(known, 50000, 20000), c.criteria);
    EXPECT_EQ(Excluded(m.filter.text), c.excluded);
  }
}

TEST(MakeFilter, EmptyTraceLeavesOutNothing) {
  const Made m = MakeFrom(TraceBuilder());
  EXPECT_EQ(m.filter.summary, "leaves out 0 functions: 0.0% of the recorded calls");
  EXPECT_TRUE(Excluded(m.filter.text).empty());
}

// The given filter's rules come after the new ones, so they win, and no exclude is written
// for a function they decide; the summary counts what the whole file leaves out.
TEST(MakeFilter, MergesTheGivenFilter) {
  GivenFilter given;
  given.name = "mine.filter";
  given.text =
      "# leaves out 9 functions: 1.0% of the recorded calls\n"
      "# made by hookreport --make-filter from 5 calls: ...\n"
      "include tiny  # I want to see it\n"
      "exclude slo?\n"
      "exclude gone_already  # 123 calls, 0.010 us per call";
  int bad = 0;
  ASSERT_TRUE(ParseFilter(given.text, &given.rules, &bad));
  const Made m = MakeFrom(Build(Known(), 0, 0), {}, &given);
  EXPECT_EQ(m.filter.text,
            "# leaves out 2 functions: 30.4% of the recorded calls\n"
            "# made by hookreport --make-filter from 115001 calls: functions called at least "
            "10000 times, at most 1 us a call (mean of the calls under 2 ms), calls of 2 ms "
            "or more at most 0.01% of them; main kept\n"
            "exclude stalled  # 20001 calls, 0.100 us per call, 1 of 2 ms or more\n"
            "# the rules of mine.filter, which win over those above:\n"
            "include tiny  # I want to see it\n"
            "exclude slo?\n"
            "exclude gone_already  # 123 calls, 0.010 us per call\n");
  // stalled (20001) and slow (15000) of 1 + 20000 + 30000 + 20001 + 20000 + 9999 + 15000.
  EXPECT_EQ(m.filter.summary, "leaves out 2 functions: 30.4% of the recorded calls");
}

// The program: the file, its line on stderr, merging in place, and the given filter's
// errors before anything is written.
class MakeFilterCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hookreport_make_filter_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const TraceBuilder t = Build(Known(), 0, 0);
    Write("KALVORN.DBX", t.events);
    Write("KALVORN.NMS", t.names);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Exit status and stderr of hookreport ARGS in the test's directory (stdout must stay
  // empty: no text report is asked for).
  std::pair<int, std::string> Run(const std::string& args) {
    const std::string cmd =
        "cd '" + dir_.string() + "' && '" HOOKREPORT_BIN "' " + args + " >.out 2>.err";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(Read(".out"), "");
    const std::string err = Read(".err");
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err};
  }
  fs::path dir_;
};

TEST_F(MakeFilterCli, WritesTheFileAndSaysWhatItLeavesOut) {
  auto [status, err] = Run("--make-filter prof.filter --max-per-call 300ns");
  EXPECT_EQ(status, 0) << err;
  const std::string made = Read("prof.filter");
  EXPECT_TRUE(made.starts_with("# leaves out 2 functions: 34.7% of the recorded calls\n")) << made;
  EXPECT_EQ(err, "hookreport: prof.filter: leaves out 2 functions: 34.7% of the recorded calls\n");
  EXPECT_EQ(Excluded(made), (std::vector<std::string>{"stalled", "tiny"}));
  EXPECT_NE(made.find(", at most 0.3 us a call"), std::string::npos) << made;
}

TEST_F(MakeFilterCli, RewritesTheGivenFilterInPlace) {
  Write("prof.filter", "include stalled\n");
  auto [status, err] = Run("--make-filter prof.filter --filter prof.filter");
  ASSERT_EQ(status, 0) << err;
  const std::string once = Read("prof.filter");
  EXPECT_EQ(Excluded(once), (std::vector<std::string>{"tiny"}));
  EXPECT_NE(once.find("# the rules of prof.filter, which win over those above:\ninclude stalled\n"),
            std::string::npos)
      << once;
  // Once more on the same trace: one header, tiny's rule now among the given ones (so no new
  // line for it), stalled still included.
  std::tie(status, err) = Run("--make-filter prof.filter --filter prof.filter");
  ASSERT_EQ(status, 0) << err;
  const std::string twice = Read("prof.filter");
  EXPECT_EQ(Excluded(twice), (std::vector<std::string>{"tiny"}));
  std::size_t headers = 0;
  for (std::size_t at = 0; (at = twice.find("# leaves out ", at)) != std::string::npos; ++at) {
    ++headers;
  }
  EXPECT_EQ(headers, 1u) << twice;
  EXPECT_TRUE(twice.starts_with("# leaves out 1 function: 17.3% of the recorded calls\n")) << twice;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left.size(), 3u) << "a temporary file left behind";
}

TEST_F(MakeFilterCli, ErrorsBeforeAnythingIsWritten) {
  Write("old.filter", "# mine\n");
  Write("bad.filter", "exclude foo\n\nremove bar\n");
  const struct {
    const char* args;
    int status;
    const char* error;
  } cases[] = {
      {"--make-filter old.filter --filter bad.filter", 2,
       "hookreport: bad.filter:3: expected 'include GLOB' or 'exclude GLOB'\n"},
      {"--make-filter old.filter --filter missing.filter", 2,
       "hookreport: missing.filter: No such file or directory\n"},
      {"--make-filter KALVORN.NMS", 2, nullptr},
      {"--filter bad.filter", 2,
       "hookreport: --filter, --min-calls, --max-per-call and --max-long go with --make-filter "
       "(try 'hookreport --help')\n"},
      {"--make-filter old.filter --focus tiny", 2,
       "hookreport: --make-filter reads the whole trace: no --focus or --exclude (try "
       "'hookreport --help')\n"},
      {"--make-filter old.filter --max-per-call 3s", 2,
       "hookreport: --max-per-call: not a time such as 500ns, 0.5us or 0.001ms: '3s' (try "
       "'hookreport --help')\n"},
      {"--make-filter old.filter --min-calls 0", 2,
       "hookreport: --min-calls: not a positive number: '0' (try 'hookreport --help')\n"},
      {"--make-filter old.filter --max-long 200", 2,
       "hookreport: --max-long: not a percentage from 0 to 100: '200' (try 'hookreport "
       "--help')\n"},
  };
  const std::string names = Read("KALVORN.NMS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [status, err] = Run(c.args);
    EXPECT_EQ(status, c.status);
    if (c.error) {
      EXPECT_EQ(err, c.error);
    }
    EXPECT_EQ(Read("old.filter"), "# mine\n");
    EXPECT_EQ(Read("KALVORN.NMS"), names);
  }
}

}  // namespace
}  // namespace hookreport
