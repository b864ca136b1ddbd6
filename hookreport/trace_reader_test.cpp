#include "trace_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "flat_profile.h"
#include "pairing.h"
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
  cases.push_back({"exit of index 0 on an empty stack is dropped",
                   Names().Exit(0, 5, 1).Enter(1, 5, 1).Exit(1, 9, 1),
                   Damage::kMismatchedExit,
                   {"hookreport: KALVORN.DBX: offset 0: exit of \"<unnamed>\" on thread 1 has no "
                    "open entry"},
                   "main 4\n"});
  cases.push_back(
      // Thread 1's parse ends at 50, thread 2's last time, not at 35: a run cut short shows
      // its open calls spanning it.
      {"open entries end at the trace's latest time stamp",
       Names().Enter(1, 0, 1).Enter(2, 10, 1).Enter(1, 12, 2).Enter(3, 30, 1).Exit(3, 35, 1).Enter(
           2, 50, 2),
       Damage::kOpenAtEnd,
       {"hookreport: KALVORN.DBX: offset 0: entry of \"main\" on thread 1 is never exited",
        "hookreport: KALVORN.DBX: offset 8: entry of \"parse\" on thread 1 is never exited",
        "hookreport: KALVORN.DBX: offset 16: entry of \"main\" on thread 2 is never exited",
        "hookreport: KALVORN.DBX: offset 40: entry of \"parse\" on thread 2 is never exited"},
       "main 48\nmain;parse 35\nmain;parse;token 5\n"});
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

// One loop reads every trace, instantiated for the flat profile alone and for a list of
// consumers: the figures must be the same through both, on every kind of damage, on
// records of thread 0 before any other record, and on stacks deeper than their first
// allocation.
TEST(TraceReader, FlatProfileAloneAndInAListGiveTheSameFigures) {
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
  // Its self times add up to the threads' busy time: thread 1 from 0 to 299, thread 2 a
  // hundred calls of 1 ms.
  RunFlags folded;
  folded.text = TextReport::kFolded;
  std::istringstream lines(RunTrace(deep, folded).text);
  std::uint64_t self = 0;
  for (std::string path; lines >> path;) {
    std::uint64_t ms = 0;
    lines >> ms;
    self += ms;
  }
  EXPECT_EQ(self, 299u + 100u);
}

// Records of eight zero bytes are padding: skipped without a word, their time unused. A
// record of thread 0 with any other byte set is still damage.
TEST(TraceReader, ZeroRecordsArePaddingOtherThreadZeroRecordsAreDamage) {
  TraceBuilder t = Names().Record(0, 0, 0).Enter(1, 100, 1).Record(0, 0, 0).Record(0, 0, 0);
  t.Exit(1, 104, 1).Record(0, 0, 0);
  RunFlags folded;
  folded.text = TextReport::kFolded;
  auto r = RunTrace(t, folded);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.text, "main 4\n");
  for (const auto& [index, time] : {std::pair<std::uint16_t, std::uint32_t>{1, 0}, {0, 1}}) {
    r = RunTrace(Names().Enter(1, 100, 1).Record(index, time, 0).Exit(1, 104, 1), folded);
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{"hookreport: KALVORN.DBX: offset 8: record with thread 0"});
    EXPECT_EQ(r.text, "main 4\n");
  }
}

// The mapped recorder's threads store into chunks of their own: records of different
// threads stand in chunk order, the ends of the chunks are zero, and a thread's first
// record may lie before the file's first one. Every report must be what the same run
// gives in time order; a thread's time is unwrapped against its own previous record.
TEST(TraceReader, ChunkOrderReadsLikeTimeOrder) {
  struct Rec {
    std::uint16_t index;
    std::uint32_t time;
    std::int16_t thread;  // negative: an exit
  };
  // Three threads in time order, the clock wrapping past 2^32 in the middle.
  const auto at = [](std::uint32_t ms) { return 0xFFFFFF00u + ms; };
  std::vector<Rec> run;
  std::uint32_t now = 0;
  for (int i = 0; i < 40; ++i) {
    const auto th = static_cast<std::int16_t>(1 + i % 3);
    run.push_back({1, at(now), th});
    run.push_back({static_cast<std::uint16_t>(2 + i % 2), at(now + 3), th});
    run.push_back(
        {static_cast<std::uint16_t>(2 + i % 2), at(now + 9 + th), static_cast<std::int16_t>(-th)});
    run.push_back({1, at(now + 11 + th), static_cast<std::int16_t>(-th)});
    now += 7;
  }
  TraceBuilder ordered = Names();
  for (const Rec& r : run) ordered.Record(r.index, r.time, r.thread);
  // Chunks of 5 records, taken by each thread when it needs one; thread 3's records go
  // first into the file, then 1's, then 2's, each chunk padded with zeros.
  TraceBuilder chunked = Names();
  for (const std::int16_t th : {3, 1, 2}) {
    int in_chunk = 0;
    for (const Rec& r : run) {
      if (r.thread != th && r.thread != -th) continue;
      chunked.Record(r.index, r.time, r.thread);
      if (++in_chunk == 5) in_chunk = 0;
    }
    for (; in_chunk != 0 && in_chunk < 5; ++in_chunk) chunked.Record(0, 0, 0);
  }
  for (const TextReport text : {TextReport::kFlat, TextReport::kTree, TextReport::kFolded}) {
    RunFlags flags;
    flags.text = text;
    flags.threads = text == TextReport::kFlat;
    flags.viewers = true;
    const auto a = RunTrace(ordered, flags);
    const auto b = RunTrace(chunked, flags);
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_TRUE(b.warnings.empty());
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.svg, b.svg);
    // Times count from the earliest record, thread 1's, though the file starts with 3's.
    EXPECT_EQ(a.speedscope, b.speedscope);
    EXPECT_NE(
        b.speedscope.find("\"name\":\"thread 1\",\"unit\":\"milliseconds\",\"startValue\":0,"),
        std::string::npos);
    EXPECT_NE(
        b.speedscope.find("\"name\":\"thread 3\",\"unit\":\"milliseconds\",\"startValue\":14,"),
        std::string::npos);
  }
}

// A record whose time lies before its thread's previous one (a clock that stepped back)
// counts as no time passing, not as a step forward of 2^32 - 1 ms; the next step counts
// from it.
TEST(TraceReader, AThreadsClockNeverStepsBack) {
  const TraceBuilder t = Names().Enter(1, 10, 1).Enter(2, 12, 1).Exit(2, 11, 1).Exit(1, 20, 1);
  RunFlags flags;
  flags.text = TextReport::kFolded;
  const auto folded = RunTrace(t, flags);
  EXPECT_TRUE(folded.warnings.empty());
  EXPECT_EQ(folded.text, "main 11\n");  // parse 0 ms; main 2 + 0 + 9 ms
  flags.text = TextReport::kFlat;       // the flat profile's own loop
  const auto flat = RunTrace(t, flags);
  EXPECT_EQ(flat.text.rfind("1 thread, 11 ms wall, 2 calls, 4 records\n", 0), 0u) << flat.text;
  EXPECT_NE(flat.text.find(" 100.00         11                     2"), std::string::npos)
      << flat.text;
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
  // The flat profile's own loop: index 0's exit matches its entry, no frame is unwound.
  flags.text = TextReport::kFlat;
  const auto flat =
      RunTrace(Names().Enter(0, 0, 1).Enter(9, 1, 1).Exit(9, 3, 1).Exit(0, 10, 1), flags);
  EXPECT_TRUE(flat.warnings.empty());
  EXPECT_EQ(flat.text.rfind("1 thread, 10 ms wall, 2 calls, 4 records\n", 0), 0u) << flat.text;
}

TEST(TraceReader, ExitOfThreadMinus32768HasNoEntry) {
  const auto r = RunTrace(Names().Record(1, 0, -32768));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(
      r.warnings[0],
      "hookreport: KALVORN.DBX: offset 0: exit of \"main\" on thread 32768 has no open entry");
}

// Exits that do not match their thread's top frame, over a stack `depth` deep, settled by
// the pairing stage: what it counted and the frames it looked at.
struct Settled {
  std::uint64_t mismatched, open_at_end, non_local, unwound, records, inspected;
};

Settled Settle(const TraceBuilder& t) {
  Diagnostics diag(nullptr);
  NameTable names("KALVORN.NMS", &diag);
  names.Feed(reinterpret_cast<const unsigned char*>(t.names.data()), t.names.size());
  names.Finish();
  TraceReader reader("KALVORN.DBX", &diag);
  FlatProfile flat;
  Pairing<FlatProfile> pairing("KALVORN.DBX", &names, &diag, &flat);
  reader.Feed(reinterpret_cast<const unsigned char*>(t.events.data()), t.events.size(), pairing);
  reader.Finish();
  pairing.Finish(reader);
  return {diag.count(Damage::kMismatchedExit),
          diag.count(Damage::kOpenAtEnd),
          pairing.counts().non_local_exits,
          pairing.counts().unwound,
          reader.records(),
          pairing.frames_inspected()};
}

// `depth` entries of "main", then `depth` exits of "parse", which is not open: each is
// answered from the open count, not by searching the stack.
TraceBuilder UnmatchedExits(int depth) {
  TraceBuilder t = Names();
  for (int i = 0; i < depth; ++i) t.Enter(1, static_cast<std::uint32_t>(i), 1);
  for (int i = 0; i < depth; ++i) t.Exit(2, static_cast<std::uint32_t>(depth), 1);
  return t;
}

// "parse" at the bottom, `depth` calls of "main" over it, `depth` exits of "token" (never
// entered), then the exit of "parse", which unwinds every "main".
TraceBuilder UnmatchedThenNonLocal(int depth) {
  TraceBuilder t = Names();
  t.Enter(2, 0, 1);
  for (int i = 0; i < depth; ++i) t.Enter(1, static_cast<std::uint32_t>(i), 1);
  for (int i = 0; i < depth; ++i) t.Exit(3, static_cast<std::uint32_t>(depth), 1);
  t.Exit(2, static_cast<std::uint32_t>(depth), 1);
  return t;
}

TEST(TraceReader, UnmatchedExitsOverADeepStackAreSettledInLinearWork) {
  constexpr int kDepth = 10000;
  const Settled one = Settle(UnmatchedExits(kDepth));
  EXPECT_EQ(one.mismatched, std::uint64_t{kDepth});
  EXPECT_EQ(one.open_at_end, std::uint64_t{kDepth});
  EXPECT_EQ(one.records, 2u * kDepth);
  const Settled two = Settle(UnmatchedExits(2 * kDepth));
  EXPECT_EQ(two.mismatched, 2u * kDepth);
  // Each exit is looked at; twice the exits over twice the depth is twice the work (a
  // search of the stack would make it four times).
  EXPECT_GE(one.inspected, std::uint64_t{kDepth});
  EXPECT_LE(two.inspected, 2 * one.inspected + 2);

  const Settled a = Settle(UnmatchedThenNonLocal(kDepth));
  EXPECT_EQ(a.mismatched, std::uint64_t{kDepth});
  EXPECT_EQ(a.non_local, 1u);
  EXPECT_EQ(a.unwound, std::uint64_t{kDepth});
  EXPECT_EQ(a.open_at_end, 0u);
  const Settled b = Settle(UnmatchedThenNonLocal(2 * kDepth));
  EXPECT_EQ(b.unwound, 2u * kDepth);
  EXPECT_GE(a.inspected, 2u * kDepth);  // every exit, and every frame unwound
  EXPECT_LE(b.inspected, 2 * a.inspected + 2);
}

}  // namespace
}  // namespace hookreport
