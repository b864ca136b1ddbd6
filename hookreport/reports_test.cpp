// Golden reports for one known nesting: recursion, two threads and a clock that wraps
// past 2^32 in the middle of the run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "trace_fixture.h"

namespace hookreport {
namespace {

using fixture::RunFlags;
using fixture::RunTrace;
using fixture::TraceBuilder;

// Thread 1 runs main for 1000 ms; in it fact recurses three deep (310, 290 and 40 ms) with a 20 ms
// work call at the bottom, and a second work call takes 70 ms. Thread 2 has one work call of 255
// ms. The self times are main 1000 - 310 - 70 = 620, fact 20 + 250 + 20 = 290 and work 20 + 70 +
// 255 = 345, in all 1255. The golden texts below rest on these figures.
TraceBuilder KnownNesting() {
  // Times are ms after a base 256 ms before the clock wraps.
  const auto at = [](std::uint32_t ms) { return 0xFFFFFF00u + ms; };
  TraceBuilder t;
  t.Name("main").Name("fact").Name("work");
  // The sum wraps in 32 bits: at(255) is 0xFFFFFFFF, at(256) is 0 and at(300) is 44, so thread 2's
  // exit is stored with a smaller time than its enter.
  t.Enter(1, at(0), 1)
      .Enter(2, at(10), 1)
      .Enter(2, at(20), 1)
      .Enter(2, at(30), 1)
      .Enter(3, at(40), 1)
      .Enter(3, at(45), 2)
      .Exit(3, at(60), 1)
      .Exit(2, at(70), 1)
      .Exit(3, at(300), 2)  // the clock has wrapped here
      .Exit(2, at(310), 1)
      .Exit(2, at(320), 1)
      .Enter(3, at(330), 1)
      .Exit(3, at(400), 1)
      .Exit(1, at(1000), 1);
  return t;
}

constexpr char kHeader[] = "  %time    self ms   total ms      calls  self/call total/call  name\n";

// The first line of every text report on KnownNesting(): the flat profile and the graph
// add up the threads, the tree does not.
constexpr char kSummed[] =
    "2 threads (spans 1: 1.00 s, 2: 255 ms), 1.00 s wall, 7 calls, 14 records; times summed over "
    "threads\n\n";
constexpr char kPerThread[] =
    "2 threads (spans 1: 1.00 s, 2: 255 ms), 1.00 s wall, 7 calls, 14 records\n\n";

TEST(FlatProfile, GoldenAllThreads) {
  const auto r = RunTrace(KnownNesting());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.text, std::string(kSummed) + "Flat profile, all threads:\n\n" + kHeader +
                        "  49.40        620       1000          1     620 ms     1.00 s  main\n"
                        "  27.49        345        345          3     115 ms     115 ms  work\n"
                        "  23.11        290        310          3      97 ms     103 ms  fact\n"
                        " 100.00       1255                     7                        total\n");
}

TEST(FlatProfile, GoldenPerThread) {
  RunFlags flags;
  flags.threads = true;
  const auto r = RunTrace(KnownNesting(), flags);
  const std::string per_thread =
      std::string("\nFlat profile, thread 1:\n\n") + kHeader +
      "  62.00        620       1000          1     620 ms     1.00 s  main\n"
      "  29.00        290        310          3      97 ms     103 ms  fact\n"
      "   9.00         90         90          2      45 ms      45 ms  work\n"
      " 100.00       1000                     6                        total\n"
      "\nFlat profile, thread 2:\n\n" +
      kHeader +
      " 100.00        255        255          1     255 ms     255 ms  work\n"
      " 100.00        255                     1                        total\n";
  ASSERT_GE(r.text.size(), per_thread.size());
  EXPECT_EQ(r.text.substr(r.text.size() - per_thread.size()), per_thread);
}

// The per-call columns: the places of a millisecond that the calls support (none for
// fewer than 10 calls, one more for each tenfold), at most three significant digits, in
// the largest unit in which the mean is at least 1.
TEST(FlatProfile, PerCallKeepsTheDigitsTheCallsSupport) {
  const struct {
    std::uint64_t ms, calls;
    const char* shown;
  } cases[] = {
      {607, 1, "607 ms"},         // three digits, all known
      {1677, 1, "1.68 s"},        // four known, three shown
      {290, 3, "97 ms"},          // to the millisecond below 10 calls
      {1, 3, "0 ms"},             // 0.33 ms rounds to 0 at a millisecond
      {2, 3, "1 ms"},             // 0.67 ms to 1
      {0, 9, "0 ms"},             //
      {10, 10, "1.0 ms"},         // a tenth from 10 calls
      {128, 10, "12.8 ms"},       //
      {7, 10, "700 us"},          // 0.7 ms: one digit known, in the unit it is at least 1 in
      {198, 96, "2.1 ms"},        //
      {301, 384, "780 us"},       // 0.78 ms: a hundredth from 100 calls
      {7, 100, "70 us"},          //
      {9995, 10, "1.00 s"},       // 999.5 ms rounds up into the next unit
      {1965, 1536, "1.28 ms"},    // 1.2793 ms: three of four digits
      {12800, 10000, "1.28 ms"},  //
      {5, 10000, "500 ns"},       // 0.0005 ms
      {0, 1000, "0 us"},          // the unit of the last place known
      {60, 31918, "1.9 us"},      // 0.00188 ms: to a tenth of a microsecond
      {5, 105765, "50 ns"},       //
      {3700, 100000000, "37.0 ns"},
      {148, 100000000, "1.48 ns"},
      {0, 100000000, "0 ns"},
      {1, 1000000000, "0.001 ns"},  // below a nanosecond: still in ns
      {std::uint64_t{1} << 48, 1, "281000000000 s"},
      {~std::uint64_t{0}, ~std::uint64_t{0}, "1.00 ms"},
      {0, 0, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms in " << c.calls << " calls");
    EXPECT_EQ(PerCall(c.ms, c.calls), c.shown);
  }
}

// The flat profile of a trace in which main calls f `calls` times and f's calls take
// `ms` in all, spread as evenly as the clock's ticks allow (call i ends
// floor((i + 1) * ms / calls) - floor(i * ms / calls) ticks after it starts); main does
// nothing else. The event file is made and fed in chunks, never held whole.
std::string FlatOfCalls(std::uint64_t calls, std::uint64_t ms) {
  std::string text;
  Output out(&text);
  ReportSettings s;
  s.text = TextReport::kFlat;
  s.text_out = &out;
  Diagnostics diag([](const std::string& line) { ADD_FAILURE() << line; });
  Report report(s);
  Report::Trace& trace = report.AddTrace({}, &diag);
  const TraceBuilder names = TraceBuilder().Name("main").Name("f");
  trace.FeedNames(reinterpret_cast<const unsigned char*>(names.names.data()), names.names.size());
  EXPECT_EQ(report.ResolveNames(), "");
  std::vector<unsigned char> chunk(1 << 20);
  std::size_t used = 0;
  const auto record = [&](std::uint16_t index, std::uint64_t time, std::int16_t thread) {
    trace::EncodeRecord({index, static_cast<std::uint32_t>(time), thread}, &chunk[used]);
    used += trace::kRecordSize;
    if (used == chunk.size()) {
      trace.FeedEvents(chunk.data(), used);
      used = 0;
    }
  };
  record(1, 0, 1);
  std::uint64_t time = 0;
  for (std::uint64_t i = 0; i < calls; ++i) {
    const auto end =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) + 1) * ms / calls);
    record(2, time, 1);
    record(2, end, -1);
    time = end;
  }
  record(1, time, -1);
  trace.FeedEvents(chunk.data(), used);
  report.FinishTraces();
  report.WriteReports();
  out.Commit();
  return text;
}

// The per-call columns on traces of 1, 10, 10^4 and 10^8 calls: the rows of main and f.
TEST(FlatProfile, PerCallColumnsOverManyCalls) {
  const struct {
    std::uint64_t calls, ms;
    const char* rows;
  } cases[] = {
      {1, 607,
       " 100.00        607        607          1     607 ms     607 ms  f\n"
       "   0.00          0        607          1       0 ms     607 ms  main\n"},
      {10, 128,
       " 100.00        128        128         10    12.8 ms    12.8 ms  f\n"
       "   0.00          0        128          1       0 ms     128 ms  main\n"},
      {10000, 12800,
       " 100.00      12800      12800      10000    1.28 ms    1.28 ms  f\n"
       "   0.00          0      12800          1       0 ms     12.8 s  main\n"},
      {100000000, 3700,
       " 100.00       3700       3700  100000000    37.0 ns    37.0 ns  f\n"
       "   0.00          0       3700          1       0 ms     3.70 s  main\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.calls << " calls");
    const std::string text = FlatOfCalls(c.calls, c.ms);
    const std::string head =
        "  %time    self ms   total ms      calls  self/call total/call  name\n";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + head.size(), std::string_view(c.rows).size()), c.rows) << text;
  }
}

TEST(FlatProfile, EmptyTraceHasOnlyTotals) {
  const auto r = RunTrace("", "");
  EXPECT_EQ(r.text, std::string("0 threads, 0 ms wall, 0 calls, 0 records\n\n") +
                        "Flat profile, all threads:\n\n" + kHeader +
                        "   0.00          0                     0                        total\n");
}

// The three fact calls get a line each because their paths differ. A node's self time is its total
// less its children's: 290 - 40 = 250 for the second fact. Threads are kept apart, so the first
// line is kPerThread.
TEST(CallTree, GoldenTree) {
  RunFlags flags;
  flags.text = TextReport::kTree;
  const auto r = RunTrace(KnownNesting(), flags);
  EXPECT_EQ(r.text, std::string(kPerThread) +
                        "Call tree, thread 1:\n\n"
                        "  total ms    self ms      calls  name\n"
                        "      1000        620          1  main\n"
                        "       310         20          1    fact\n"
                        "       290        250          1      fact\n"
                        "        40         20          1        fact\n"
                        "        20         20          1          work\n"
                        "        70         70          1    work\n"
                        "\nCall tree, thread 2:\n\n"
                        "  total ms    self ms      calls  name\n"
                        "       255        255          1  work\n");
}

// Depth 2 cuts lines, not figures: fact keeps its self time of 20 although the 290 ms below it no
// longer show, and the first line still counts 7 calls.
TEST(CallTree, DepthLimitsTheLevels) {
  RunFlags flags;
  flags.text = TextReport::kTree;
  flags.depth = 2;
  const auto r = RunTrace(KnownNesting(), flags);
  EXPECT_EQ(r.text, std::string(kPerThread) +
                        "Call tree, thread 1:\n\n"
                        "  total ms    self ms      calls  name\n"
                        "      1000        620          1  main\n"
                        "       310         20          1    fact\n"
                        "        70         70          1    work\n"
                        "\nCall tree, thread 2:\n\n"
                        "  total ms    self ms      calls  name\n"
                        "       255        255          1  work\n");
}

TEST(CallTree, CallsAtTheSamePathMerge) {
  TraceBuilder t;
  t.Name("main").Name("step");
  t.Enter(1, 0, 1);
  // Each call runs from 10i + 1 to 10i + 4, so five calls of 3 ms make step's 15 ms in one merged
  // line, and main keeps 100 - 15 = 85.
  for (std::uint32_t i = 0; i < 5; ++i) t.Enter(2, 10 * i + 1, 1).Exit(2, 10 * i + 4, 1);
  t.Exit(1, 100, 1);
  RunFlags flags;
  flags.text = TextReport::kTree;
  EXPECT_EQ(RunTrace(t, flags).text,
            "1 thread, 100 ms wall, 6 calls, 12 records\n\n"
            "Call tree, thread 1:\n\n"
            "  total ms    self ms      calls  name\n"
            "       100         85          1  main\n"
            "        15         15          5    step\n");
}

// Indentation stops at depth 64, where the depth is shown as a number, so that a deep
// recursion's tree grows linearly: 10^5 nested calls, each line short.
TEST(CallTree, DeepTreeLinesStayShort) {
  constexpr std::uint32_t kDeep = 100000;
  TraceBuilder t;
  t.Name("recurse");
  for (std::uint32_t i = 0; i < kDeep; ++i) t.Enter(1, i, 1);
  // Innermost exit first: i runs from 99999 down to 0, so the times rise from 100001 to 200000,
  // after the last enter at 99999. The decrement sits in the condition because i is unsigned and i
  // >= 0 would hold forever.
  for (std::uint32_t i = kDeep; i-- > 0;) t.Exit(1, 2 * kDeep - i, 1);
  RunFlags flags;
  flags.text = TextReport::kTree;
  const std::string text = RunTrace(t, flags).text;
  std::size_t lines = 0, longest = 0, at = 0;
  std::string line64, line65, last;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    ++lines;
    longest = std::max(longest, line.size());
    if (lines == 6 + 63) line64 = line;
    if (lines == 6 + 64) line65 = line;
    last = line;
    at = end + 1;
  }
  // Summary, blank line, heading, blank line, column heads, one line per level.
  EXPECT_EQ(lines, 5 + kDeep);
  EXPECT_LT(longest, 500u);
  EXPECT_LT(text.size(), 200u * kDeep);
  // Level 1 is not indented, so level 64 has 63 steps of two spaces. The names start at column 34:
  // three numbers of width 10, two gaps between them and two spaces.
  const std::string indent64(2 * 63, ' ');
  EXPECT_EQ(line64.substr(34), indent64 + "recurse");
  EXPECT_EQ(line65.substr(34), indent64 + "[65] recurse");
  EXPECT_EQ(last.substr(34), indent64 + "[100000] recurse");
}

// The thread is no part of a path, so thread 2's work stands as a root beside main. The numbers
// are self times and add up to 1255, with nothing counted twice.
TEST(Folded, MergesThreadsByPath) {
  RunFlags flags;
  flags.text = TextReport::kFolded;
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            "main 620\n"
            "main;fact 20\n"
            "main;fact;fact 250\n"
            "main;fact;fact;fact 20\n"
            "main;fact;fact;fact;work 20\n"
            "main;work 70\n"
            "work 255\n");
}

// A ';' parts the frames and a newline ends the line, so neither may come through from a name: the
// first becomes ':' and the second an escape of four characters, with the name's own d after it.
TEST(Folded, NamesCannotSplitFramesOrLines) {
  TraceBuilder t;
  t.Name("a;b").Name("c\nd");
  t.Enter(1, 0, 1).Enter(2, 1, 1).Exit(2, 3, 1).Exit(1, 4, 1);
  RunFlags flags;
  flags.text = TextReport::kFolded;
  EXPECT_EQ(RunTrace(t, flags).text, "a:b 2\na:b;c\\x0ad 2\n");
}

TEST(Dump, EveryRecordOneALine) {
  TraceBuilder t;
  t.Name("main");
  // Records take 8 bytes, hence the offsets 0, 8 and 16. 4000000000 is above the signed 32-bit
  // range and must print as unsigned. Index 7 has no name and shows as #7.
  t.Enter(1, 4000000000u, 2).Record(7, 5, 0).Exit(1, 4000000100u, 2);
  // One byte is not a complete record, so it adds no line.
  t.events += "z";
  RunFlags flags;
  flags.text = TextReport::kDump;
  EXPECT_EQ(RunTrace(t, flags).text,
            "           0 +     2 4000000000     1  main\n"
            "           8 ?     0          5     7  #7\n"
            "          16 -     2 4000000100     1  main\n");
}

constexpr char kGraphHead[] =
    "Call graph, all threads: each function's callers above it, its callees below; the time\n"
    "along an edge counts the callee's outermost calls only.\n\n"
    "index   %total    self ms   total ms      calls  name\n";

// Recursion: fact's calls from fact carry calls but no time, so that no time is counted
// twice; <spontaneous> stands for the threads' first calls.
TEST(CallGraph, Golden) {
  RunFlags flags;
  flags.text = TextReport::kGraph;
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "                      620       1000          1      <spontaneous>\n"
                "[1]       79.7        620       1000          1  main [1]\n"
                "                       20        310          1      fact [3]\n"
                "                       70         70          1      work [2]\n"
                "-----\n"
                "                      255        255          1      <spontaneous>\n"
                "                       70         70          1      main [1]\n"
                "                       20         20          1      fact [3]\n"
                "[2]       27.5        345        345          3  work [2]\n"
                "-----\n"
                "                       20        310          1      main [1]\n"
                "                      270          0          2      fact [3]\n"
                "[3]       24.7        290        310          3  fact [3]\n"
                "                       20         20          1      work [2]\n"
                "                      270          0          2      fact [3]\n");
  // --limit: the first entries, then what was left out.
  flags.table.limit = 1;
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "                      620       1000          1      <spontaneous>\n"
                "[1]       79.7        620       1000          1  main [1]\n"
                "                       20        310          1      fact [3]\n"
                "                       70         70          1      work [2]\n"
                "        (2 rows not shown)\n");
}

TEST(CallGraph, CallersAndCalleesOfOneFunctionOrAGlob) {
  RunFlags flags;
  flags.text = TextReport::kCallers;
  flags.function = "work";
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "                      255        255          1      <spontaneous>\n"
                "                       70         70          1      main [1]\n"
                "                       20         20          1      fact [3]\n"
                "[2]       27.5        345        345          3  work [2]\n");
  flags.text = TextReport::kCallees;
  flags.function = "[fm]*";
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "[1]       79.7        620       1000          1  main [1]\n"
                "                       20        310          1      fact [3]\n"
                "                       70         70          1      work [2]\n"
                "-----\n"
                "[3]       24.7        290        310          3  fact [3]\n"
                "                       20         20          1      work [2]\n"
                "                      270          0          2      fact [3]\n");
  // --limit chooses among the functions asked for: work is shown although main and fact
  // come first in the whole graph, and of [fm]* only main.
  flags.function = "work";
  flags.table.limit = 1;
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "[2]       27.5        345        345          3  work [2]\n");
  flags.function = "[fm]*";
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string(kSummed) + kGraphHead +
                "[1]       79.7        620       1000          1  main [1]\n"
                "                       20        310          1      fact [3]\n"
                "                       70         70          1      work [2]\n"
                "        (1 row not shown)\n");
}

// The names of the rows of the first table, in order.
std::vector<std::string> RowNames(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && line.find("name") == std::string::npos) {
  }
  while (std::getline(in, line) && !line.empty() && line.find("total") != line.size() - 5) {
    const auto hidden = line.find("(");  // "        (2 rows not shown)"
    names.push_back(hidden == 8 ? line.substr(hidden) : line.substr(line.rfind(' ') + 1));
  }
  return names;
}

TEST(FlatProfile, SortLimitAndMin) {
  const struct {
    SortKey sort;
    std::size_t limit;
    double min;
    std::vector<std::string> rows;
  } cases[] = {
      {SortKey::kSelf, 0, 0, {"main", "work", "fact"}},
      {SortKey::kTotal, 0, 0, {"main", "work", "fact"}},
      {SortKey::kCalls, 0, 0, {"work", "fact", "main"}},  // equal calls: by self time
      {SortKey::kName, 0, 0, {"fact", "main", "work"}},
      {SortKey::kAvg, 0, 0, {"main", "work", "fact"}},  // 1000, 115, 103.3 ms a call
      {SortKey::kName, 2, 0, {"fact", "main", "(1 row not shown)"}},
      // --min compares total time with all time (1255 ms): 79.7%, 27.5%, 24.7%.
      {SortKey::kSelf, 0, 25, {"main", "work", "(1 row not shown: total time under 25%)"}},
      {SortKey::kSelf, 0, 24.5, {"main", "work", "fact"}},
      {SortKey::kSelf, 0, 27.6, {"main", "(2 rows not shown: total time under 27.6%)"}},
      {SortKey::kName,
       1,
       25,
       {"main", "(2 rows not shown: total time under 25%, or past the first 1)"}},
      {SortKey::kName, 2, 25, {"main", "work", "(1 row not shown: total time under 25%)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.sort) << " " << c.limit << " " << c.min);
    RunFlags flags;
    flags.table = {c.sort, c.limit, c.min};
    EXPECT_EQ(RowNames(RunTrace(KnownNesting(), flags).text), c.rows);
    flags.text = TextReport::kGraph;
    std::vector<std::string> entries;
    std::istringstream in(RunTrace(KnownNesting(), flags).text);
    for (std::string line; std::getline(in, line);) {
      // "[2]  ...  work [2]": the name before the entry's number.
      if (line.starts_with("[")) {
        const std::string head = line.substr(0, line.rfind(' '));
        entries.push_back(head.substr(head.rfind(' ') + 1));
      } else if (line.starts_with("        (")) {
        entries.push_back(line.substr(8));  // the graph says what it left out, as the flat profile
      }
    }
    EXPECT_EQ(entries, c.rows);
  }
  RunFlags flags;
  flags.table.limit = 1;
  EXPECT_NE(RunTrace(KnownNesting(), flags)
                .text.find("        (2 rows not shown)\n"
                           " 100.00       1255                     7"),
            std::string::npos);
}

// --focus keeps the calls that run inside fact, with main as their context (its time is
// only fact's); --exclude leaves fact out with its callees and its time.
TEST(Filter, FocusAndExcludeGolden) {
  RunFlags flags;
  flags.focus = {"fact"};
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            std::string("2 threads (spans 1: 1.00 s, 2: 255 ms), 1.00 s wall, 5 calls, 14 records; "
                        "times summed over threads\n\nFlat profile, all threads:\n\n") +
                kHeader +
                "  93.55        290        310          3      97 ms     103 ms  fact\n"
                "   6.45         20         20          1      20 ms      20 ms  work\n"
                "   0.00          0        310          1       0 ms     310 ms  main\n"
                " 100.00        310                     5                        total\n");
  flags.text = TextReport::kFolded;
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text,
            "main;fact 20\nmain;fact;fact 250\nmain;fact;fact;fact 20\n"
            "main;fact;fact;fact;work 20\n");
  flags.focus.clear();
  flags.exclude = {"f?ct"};
  EXPECT_EQ(RunTrace(KnownNesting(), flags).text, "main 620\nmain;work 70\nwork 255\n");
  flags.text = TextReport::kFlat;
  EXPECT_EQ(RowNames(RunTrace(KnownNesting(), flags).text),
            (std::vector<std::string>{"main", "work"}));
  EXPECT_NE(
      RunTrace(KnownNesting(), flags)
          .text.find("  65.61        620        690          1     620 ms     690 ms  main\n"),
      std::string::npos);
}

// The excluded time leaves every caller's total, not only the direct caller's, and no
// caller's self time grows.
TEST(Filter, ExcludedTimeLeavesEveryCaller) {
  TraceBuilder t;
  t.Name("outer").Name("mid").Name("noise");
  // noise takes 60 ms, mid 80 and outer 100. Without noise, mid has 20 and outer 40, while the
  // self times stay at 80 - 60 = 20 and 100 - 80 = 20.
  t.Enter(1, 0, 1).Enter(2, 10, 1).Enter(3, 20, 1).Exit(3, 80, 1).Exit(2, 90, 1).Exit(1, 100, 1);
  RunFlags flags;
  flags.exclude = {"noise"};
  flags.text = TextReport::kTree;
  EXPECT_EQ(RunTrace(t, flags).text,
            "1 thread, 100 ms wall, 2 calls, 6 records\n\n"
            "Call tree, thread 1:\n\n"
            "  total ms    self ms      calls  name\n"
            "        40         20          1  outer\n"
            "        20         20          1    mid\n");
}

// Focus and exclude reach the viewer files too: an excluded function is in none of them.
TEST(Filter, ViewersSeeOnlyTheShownCalls) {
  RunFlags flags = {};
  flags.viewers = true;
  flags.text = TextReport::kNone;
  flags.exclude = {"fact"};
  const auto r = RunTrace(KnownNesting(), flags);
  EXPECT_TRUE(r.warnings.empty());
  for (const std::string* file : {&r.chrome, &r.speedscope, &r.svg}) {
    EXPECT_EQ(file->find("fact"), std::string::npos);
    EXPECT_NE(file->find("work"), std::string::npos);
  }
  flags.exclude.clear();
  flags.focus = {"fact"};
  const auto f = RunTrace(KnownNesting(), flags);
  // Thread 2 never runs fact: its calls are not shown, and main is shown as fact's context.
  EXPECT_EQ(f.chrome.find("\"tid\":2}"), std::string::npos);
  EXPECT_NE(f.chrome.find("\"main\""), std::string::npos);
}

// The message names the option and the pattern as given, and adds a near name only when there is
// one: zzzzzzzz gets none. Each option is cleared before the next is tried, because the first that
// fails decides the error.
TEST(Filter, UnknownNamesAreUsageErrorsWithCloseMatches) {
  RunFlags flags;
  flags.focus = {"fcat"};
  EXPECT_EQ(RunTrace(KnownNesting(), flags).error,
            "--focus: no function matches 'fcat' (close: fact)");
  flags.focus = {"zzzzzzzz"};
  EXPECT_EQ(RunTrace(KnownNesting(), flags).error, "--focus: no function matches 'zzzzzzzz'");
  flags.focus.clear();
  flags.exclude = {"wrok"};
  EXPECT_EQ(RunTrace(KnownNesting(), flags).error,
            "--exclude: no function matches 'wrok' (close: work)");
  flags.exclude.clear();
  flags.text = TextReport::kCallers;
  flags.function = "man";
  EXPECT_EQ(RunTrace(KnownNesting(), flags).error,
            "--callers: no function matches 'man' (close: main)");
}

// A longjmp out of three frames: the exit of main finds parse, eval and token open above
// it. They are closed at that time, counted on the first line, and are no warning.
TEST(NonLocalExits, ClosedAtTheExitAndCounted) {
  TraceBuilder t;
  t.Name("main").Name("parse").Name("eval").Name("token");
  t.Enter(1, 0, 1).Enter(2, 10, 1).Enter(3, 20, 1).Enter(4, 30, 1).Exit(1, 50, 1);
  t.Enter(1, 60, 1).Exit(1, 70, 1);
  RunFlags flags;
  flags.text = TextReport::kTree;
  const auto r = RunTrace(t, flags);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.counts_mended.non_local_exits, 1u);
  EXPECT_EQ(r.counts_mended.unwound, 3u);
  // The open frames end at 50 with main's exit: parse gets 40 ms, eval 30 and token 20. The second
  // call of main merges with the first: 50 + 10 = 60 ms, of which 10 + 10 are its own. Five enters
  // and two exits make the 7 records.
  EXPECT_EQ(r.text,
            "1 thread, 70 ms wall, 5 calls, 7 records, 1 non-local exit (3 frames unwound)\n\n"
            "Call tree, thread 1:\n\n"
            "  total ms    self ms      calls  name\n"
            "        60         20          2  main\n"
            "        40         10          1    parse\n"
            "        30         10          1      eval\n"
            "        20         20          1        token\n");
}

TEST(Warnings, CappedAtTwentyAKindThenCounted) {
  TraceBuilder t;
  t.Name("main");
  // Each round gives one warning of each kind: a record with thread 0, and an exit on thread 2,
  // which has nothing open. The cap holds for each kind, so 20 + 20 are listed and the summary
  // counts the other 980 of each.
  for (int i = 0; i < 1000; ++i) t.Record(1, 5, 0).Exit(1, 5, 2);
  const auto r = RunTrace(t);
  EXPECT_EQ(r.warnings.size(), 40u);
  EXPECT_EQ(r.summary,
            "hookreport: 2,000 warnings: 1,000 mismatched exits (980 not shown), 1,000 records "
            "with thread 0 (980 not shown)");
}

}  // namespace
}  // namespace hookreport
