// Golden reports for one known nesting: recursion, two threads and a clock that wraps
// past 2^32 in the middle of the run.
#include <gtest/gtest.h>

#include <string>

#include "trace_fixture.h"

namespace hookreport {
namespace {

using fixture::RunFlags;
using fixture::RunTrace;
using fixture::TraceBuilder;

TraceBuilder KnownNesting() {
  // Times are ms after a base 256 ms before the clock wraps.
  const auto at = [](std::uint32_t ms) { return 0xFFFFFF00u + ms; };
  TraceBuilder t;
  t.Name("main").Name("fact").Name("work");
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

constexpr char kHeader[] =
    "  %time    self ms   total ms      calls   self us/call  total us/call  name\n";

TEST(FlatProfile, GoldenAllThreads) {
  const auto r = RunTrace(KnownNesting());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.text,
            std::string("Flat profile, all threads:\n\n") + kHeader +
                "  49.40        620       1000          1      620000.00     1000000.00  main\n"
                "  27.49        345        345          3      115000.00      115000.00  work\n"
                "  23.11        290        310          3       96666.67      103333.33  fact\n"
                " 100.00       1255                     7                                total\n");
}

TEST(FlatProfile, GoldenPerThread) {
  RunFlags flags;
  flags.threads = true;
  const auto r = RunTrace(KnownNesting(), flags);
  const std::string per_thread =
      std::string("\nFlat profile, thread 1:\n\n") + kHeader +
      "  62.00        620       1000          1      620000.00     1000000.00  main\n"
      "  29.00        290        310          3       96666.67      103333.33  fact\n"
      "   9.00         90         90          2       45000.00       45000.00  work\n"
      " 100.00       1000                     6                                total\n"
      "\nFlat profile, thread 2:\n\n" +
      kHeader +
      " 100.00        255        255          1      255000.00      255000.00  work\n"
      " 100.00        255                     1                                total\n";
  ASSERT_GE(r.text.size(), per_thread.size());
  EXPECT_EQ(r.text.substr(r.text.size() - per_thread.size()), per_thread);
}

TEST(FlatProfile, EmptyTraceHasOnlyTotals) {
  const auto r = RunTrace("", "");
  EXPECT_EQ(r.text,
            std::string("Flat profile, all threads:\n\n") + kHeader +
                "   0.00          0                     0                                total\n");
}

TEST(CallTree, GoldenTree) {
  RunFlags flags;
  flags.text = TextReport::kTree;
  const auto r = RunTrace(KnownNesting(), flags);
  EXPECT_EQ(r.text,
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

TEST(CallTree, DepthLimitsTheLevels) {
  RunFlags flags;
  flags.text = TextReport::kTree;
  flags.depth = 2;
  const auto r = RunTrace(KnownNesting(), flags);
  EXPECT_EQ(r.text,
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
  for (std::uint32_t i = 0; i < 5; ++i) t.Enter(2, 10 * i + 1, 1).Exit(2, 10 * i + 4, 1);
  t.Exit(1, 100, 1);
  RunFlags flags;
  flags.text = TextReport::kTree;
  EXPECT_EQ(RunTrace(t, flags).text,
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
    if (lines == 4 + 63) line64 = line;
    if (lines == 4 + 64) line65 = line;
    last = line;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3 + kDeep);  // heading, blank line, column heads, one line per level
  EXPECT_LT(longest, 500u);
  EXPECT_LT(text.size(), 200u * kDeep);
  const std::string indent64(2 * 63, ' ');
  EXPECT_EQ(line64.substr(34), indent64 + "recurse");
  EXPECT_EQ(line65.substr(34), indent64 + "[65] recurse");
  EXPECT_EQ(last.substr(34), indent64 + "[100000] recurse");
}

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
  t.Enter(1, 4000000000u, 2).Record(7, 5, 0).Exit(1, 4000000100u, 2);
  t.events += "z";
  RunFlags flags;
  flags.text = TextReport::kDump;
  EXPECT_EQ(RunTrace(t, flags).text,
            "           0 +     2 4000000000     1  main\n"
            "           8 ?     0          5     7  #7\n"
            "          16 -     2 4000000100     1  main\n");
}

}  // namespace
}  // namespace hookreport
