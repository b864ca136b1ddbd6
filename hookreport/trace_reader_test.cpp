#include "trace_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_fixture.h"

namespace hookreport {
namespace {

using fixture::RunFlags;
using fixture::RunTrace;
using fixture::TraceBuilder;

TraceBuilder Names() {
  return TraceBuilder().Name("main").Name("parse").Name("token");
}

struct DamageCase {
  const char* what;
  TraceBuilder trace;
  Damage kind;
  std::vector<std::string> warnings;
  std::string folded;  // what the reports make of it
};

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  cases.push_back(
      {"exit unwinds to its open entry",
       Names().Enter(1, 0, 1).Enter(2, 10, 1).Enter(3, 20, 1).Exit(2, 50, 1).Exit(1, 100, 1),
       Damage::kMismatchedExit,
       {"hookreport: KALVORN.DBX: offset 24: exit of \"parse\" on thread 1 does not "
        "match the open \"token\""},
       "main 60\nmain;parse 10\nmain;parse;token 30\n"});
  cases.push_back(
      {"exit without an open entry of its function is dropped",
       Names().Enter(1, 0, 1).Enter(2, 10, 1).Exit(3, 20, 1).Exit(2, 30, 1).Exit(1, 40, 1),
       Damage::kMismatchedExit,
       {"hookreport: KALVORN.DBX: offset 16: exit of \"token\" on thread 1 does not "
        "match the open \"parse\""},
       "main 20\nmain;parse 20\n"});
  cases.push_back({"exit on an empty stack is dropped",
                   Names().Exit(1, 5, 3).Enter(1, 5, 3).Exit(1, 9, 3),
                   Damage::kMismatchedExit,
                   {"hookreport: KALVORN.DBX: offset 0: exit of \"main\" on thread 3 has no open "
                    "entry"},
                   "main 4\n"});
  cases.push_back(
      {"open entries end at their thread's last time stamp",
       Names().Enter(1, 0, 1).Enter(2, 10, 1).Enter(1, 12, 2).Enter(3, 30, 1).Exit(3, 35, 1).Enter(
           2, 50, 2),
       Damage::kOpenAtEnd,
       {"hookreport: KALVORN.DBX: offset 0: entry of \"main\" on thread 1 is never exited",
        "hookreport: KALVORN.DBX: offset 8: entry of \"parse\" on thread 1 is never exited",
        "hookreport: KALVORN.DBX: offset 16: entry of \"main\" on thread 2 is never exited",
        "hookreport: KALVORN.DBX: offset 40: entry of \"parse\" on thread 2 is never exited"},
       "main 48\nmain;parse 20\nmain;parse;token 5\n"});
  {
    TraceBuilder t = Names().Enter(1, 0, 1).Exit(1, 7, 1);
    t.events += "\x01\x02\x03";
    cases.push_back({"trailing partial record is ignored",
                     t,
                     Damage::kPartialRecord,
                     {"hookreport: KALVORN.DBX: offset 16: trailing partial record of 3 bytes"},
                     "main 7\n"});
  }
  // The thread-0 record's time, if it were used, would put main's exit 2^32 ms later.
  cases.push_back({"record with thread 0 is dropped, time and all",
                   Names().Enter(1, 0, 1).Record(2, 0xFFFFFFF0u, 0).Exit(1, 9, 1),
                   Damage::kThreadZero,
                   {"hookreport: KALVORN.DBX: offset 8: record with thread 0"},
                   "main 9\n"});
  {
    TraceBuilder t = TraceBuilder().Name("main");
    t.names += std::string(32, 'A');
    t.Enter(2, 0, 1).Exit(2, 3, 1);
    cases.push_back({"slot without a zero byte keeps all 32 bytes",
                     t,
                     Damage::kUnterminatedSlot,
                     {"hookreport: KALVORN.NMS: offset 32: name slot has no zero byte"},
                     std::string(32, 'A') + " 3\n"});
  }
  {
    TraceBuilder t = TraceBuilder().Name("main");
    t.names += "pars";
    t.Enter(2, 0, 1).Exit(2, 3, 1);
    cases.push_back({"trailing partial slot keeps its bytes",
                     t,
                     Damage::kPartialSlot,
                     {"hookreport: KALVORN.NMS: offset 32: trailing partial name slot of 4 bytes"},
                     "pars 3\n"});
  }
  return cases;
}

TEST(TraceReader, EachDamageIsReportedOnceWithItsOffsetAndHandled) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.what);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      RunFlags flags;
      flags.text = TextReport::kFolded;
      flags.chunk = chunk;
      const auto r = RunTrace(c.trace, flags);
      EXPECT_EQ(r.warnings, c.warnings);
      EXPECT_EQ(r.count(c.kind), c.warnings.size());
      EXPECT_EQ(r.text, c.folded);
    }
  }
}

// The flat profile alone is read by a loop of its own; with a viewer as well, the same
// figures come from the loop that calls the sinks. The two must agree on every kind of
// damage, on records of thread 0 before any other record, and on stacks deeper than their
// first allocation.
TEST(TraceReader, FlatProfileAloneAgreesWithTheSinksLoop) {
  std::vector<TraceBuilder> traces;
  for (const DamageCase& c : DamageCases()) traces.push_back(c.trace);
  traces.push_back(Names().Record(2, 0xFFFFFFF0u, 0).Enter(1, 5, 1).Record(3, 7, 0).Exit(1, 9, 1));
  TraceBuilder deep = Names();
  for (std::uint32_t i = 0; i < 100; ++i) {
    deep.Enter(static_cast<std::uint16_t>(1 + i % 3), i, 1).Enter(2, i, 2).Exit(2, i + 1, 2);
  }
  for (std::uint32_t i = 100; i-- > 1;)
    deep.Exit(static_cast<std::uint16_t>(1 + i % 3), 300 - i, 1);
  traces.push_back(deep);
  for (const TraceBuilder& t : traces) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
      RunFlags alone;
      alone.threads = true;
      alone.chunk = chunk;
      RunFlags with_sinks = alone;
      with_sinks.viewers = true;
      const auto a = RunTrace(t, alone);
      const auto b = RunTrace(t, with_sinks);
      EXPECT_NE(a.text.find("Flat profile, thread "), std::string::npos);
      EXPECT_EQ(a.text, b.text);
      EXPECT_EQ(a.warnings, b.warnings);
    }
  }
  const auto zero_first =
      RunTrace(Names().Record(2, 0xFFFFFFF0u, 0).Enter(1, 5, 1).Record(3, 7, 0).Exit(1, 9, 1));
  EXPECT_EQ(zero_first.warnings,
            (std::vector<std::string>{"hookreport: KALVORN.DBX: offset 0: record with thread 0",
                                      "hookreport: KALVORN.DBX: offset 16: record with thread 0"}));
  EXPECT_NE(zero_first.text.find("      4          4          1"), std::string::npos);
  // The deep trace leaves the outermost call of main open: it ends at thread 1's last time.
  const auto d = RunTrace(deep);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0],
            "hookreport: KALVORN.DBX: offset 0: entry of \"main\" on thread 1 is never exited");
}

TEST(TraceReader, SummaryCountsEachKind) {
  TraceBuilder t =
      Names().Enter(1, 0, 1).Exit(2, 1, 1).Exit(3, 2, 1).Record(1, 3, 0).Enter(2, 4, 1);
  t.events += "xy";
  const auto r = RunTrace(t);
  EXPECT_EQ(r.summary,
            "hookreport: 6 warnings: 2 mismatched exits, 2 entries never exited, 1 partial "
            "record, 1 record with thread 0");
  EXPECT_EQ(RunTrace(Names().Enter(1, 0, 1).Exit(1, 1, 1)).summary, "");
}

TEST(TraceReader, NamesWithoutSlotsAndIndexZero) {
  RunFlags flags;
  flags.text = TextReport::kFolded;
  const auto r =
      RunTrace(Names().Enter(0, 0, 1).Enter(9, 1, 1).Exit(9, 3, 1).Exit(0, 10, 1), flags);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.text, "<unnamed> 8\n<unnamed>;#9 2\n");
}

TEST(TraceReader, ExitOfThreadMinus32768HasNoEntry) {
  const auto r = RunTrace(Names().Record(1, 0, -32768));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(
      r.warnings[0],
      "hookreport: KALVORN.DBX: offset 0: exit of \"main\" on thread 32768 has no open entry");
}

// A long run of unmatched exits over a deep stack must stay linear: each one is answered
// from the open count, not by searching the stack.
TEST(TraceReader, ManyUnmatchedExitsOverADeepStack) {
  TraceBuilder t = Names();
  for (int i = 0; i < 20000; ++i) t.Enter(1, static_cast<std::uint32_t>(i), 1);
  for (int i = 0; i < 20000; ++i) t.Exit(2, 20000, 1);
  Diagnostics diag(nullptr);
  NameTable names("KALVORN.NMS", &diag);
  TraceReader reader("KALVORN.DBX", &names, &diag);
  reader.Feed(reinterpret_cast<const unsigned char*>(t.events.data()), t.events.size());
  reader.Finish();
  EXPECT_EQ(diag.count(Damage::kMismatchedExit), 20000u);
  EXPECT_EQ(diag.count(Damage::kOpenAtEnd), 20000u);
  EXPECT_EQ(reader.records(), 40000u);
}

}  // namespace
}  // namespace hookreport
