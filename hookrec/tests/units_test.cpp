// The recorders' pieces that decide something on their own, tested directly: the file-size
// limit's decision, the open-call stack, and the reading of /proc/cpuinfo's flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "open_calls.h"
#include "size_limit.h"
#include "tsc_clock.h"

namespace {

using hookrec::LimitStep;
using hookrec::StepFor;

// ---- the file-size limit ------------------------------------------------------------------

struct LimitCase {
  std::uint64_t offset, size, limit;
  bool fresh;
  LimitStep want;
};

TEST(SizeLimit, StepForEachCrossing) {
  const LimitCase cases[] = {
      {0, 8, UINT64_MAX, false, LimitStep::kWrite},                   // no limit
      {0, 8, 8, false, LimitStep::kWrite},                            // ends exactly at it
      {8, 8, 8, false, LimitStep::kReadLimit},                        // starts at it
      {4096, 8, 4100, false, LimitStep::kReadLimit},                  // crosses by 4 bytes
      {4096, 8, 4100, true, LimitStep::kStop},                        // and still does, read now
      {4088, 8, 4100, true, LimitStep::kWrite},                       // within it, read now
      {0, 8, 7, false, LimitStep::kReadLimit},                        // less than a record
      {0, 0, 0, true, LimitStep::kWrite},                             // nothing to write
      {UINT64_MAX - 3, 8, UINT64_MAX, false, LimitStep::kReadLimit},  // the sum would wrap
      {32, 32, 40, false, LimitStep::kReadLimit},                     // a slot past the first
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size) + " under " +
                 std::to_string(c.limit) + (c.fresh ? " (read now)" : ""));
    EXPECT_EQ(StepFor(c.offset, c.size, c.limit, c.fresh), c.want);
  }
}

// ---- the open-call stack ------------------------------------------------------------------

std::vector<std::uint16_t> Drain(hookrec::OpenCalls& s) {
  std::vector<std::uint16_t> out;
  hookrec::CloseCalls(s, [&](std::uint16_t i) {
    out.push_back(i);
    return true;
  });
  return out;
}

TEST(OpenCalls, ExitsPopToTheirFrameAndUnknownExitsChangeNothing) {
  struct Step {
    bool enter;
    std::uint16_t index;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::uint16_t> open;  // innermost first
  };
  const Case cases[] = {
      {"nested and closed", {{true, 1}, {true, 2}, {false, 2}, {false, 1}}, {}},
      {"left open", {{true, 1}, {true, 2}, {true, 3}}, {3, 2, 1}},
      {"a longjmp over two frames", {{true, 1}, {true, 2}, {true, 3}, {true, 4}, {false, 2}}, {1}},
      {"an exit not on the stack", {{true, 1}, {true, 2}, {false, 9}}, {2, 1}},
      {"recursion pops the topmost", {{true, 5}, {true, 5}, {true, 6}, {false, 5}}, {5}},
      {"an exit before any entry", {{false, 1}, {true, 2}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hookrec::OpenCalls s{};
    for (const Step& st : c.steps) {
      if (st.enter) {
        hookrec::PushCall(s, st.index);
      } else {
        hookrec::PopCall(s, st.index);
      }
    }
    EXPECT_EQ(Drain(s), c.open);
    EXPECT_EQ(Drain(s), std::vector<std::uint16_t>{}) << "closed calls are gone";
  }
}

TEST(OpenCalls, GrowsPastItsOwnFramesAndKeepsOrder) {
  hookrec::OpenCalls s{};
  const std::uint16_t depth = 3 * hookrec::kFirstFrames + 7;
  for (std::uint16_t i = 1; i <= depth; ++i) hookrec::PushCall(s, i);
  EXPECT_GE(s.capacity, depth);
  hookrec::PopCall(s, depth);      // the top
  hookrec::PopCall(s, depth - 2);  // two frames at once
  std::vector<std::uint16_t> want;
  for (std::uint16_t i = depth - 3; i >= 1; --i) want.push_back(i);
  EXPECT_EQ(Drain(s), want);
  // The grown frames are kept for the next holder of the number.
  hookrec::PushCall(s, 42);
  EXPECT_EQ(Drain(s), std::vector<std::uint16_t>{42});
}

TEST(OpenCalls, CloseStopsWhereTheTraceTakesNoMore) {
  hookrec::OpenCalls s{};
  for (std::uint16_t i = 1; i <= 5; ++i) hookrec::PushCall(s, i);
  std::vector<std::uint16_t> written;
  hookrec::CloseCalls(s, [&](std::uint16_t i) {
    written.push_back(i);
    return written.size() < 2;
  });
  EXPECT_EQ(written, (std::vector<std::uint16_t>{5, 4}));
  EXPECT_EQ(Drain(s), std::vector<std::uint16_t>{}) << "the rest stays unrecorded, not open";
}

// ---- the time-stamp counter's flags ---------------------------------------------------------

TEST(TscClock, InvariantOnlyWithBothFlagsOnTheFirstFlagsLine) {
  struct Case {
    const char* what;
    const char* cpuinfo;
    bool invariant;
  };
  const Case cases[] = {
      {"both", "processor\t: 0\nflags\t\t: fpu tsc constant_tsc nonstop_tsc sse\n", true},
      {"both, last on the line", "flags\t: constant_tsc nonstop_tsc", true},
      {"one only", "flags\t: fpu constant_tsc sse\n", false},
      {"a longer word", "flags\t: constant_tsc nonstop_tsc_x\n", false},
      {"a word that ends in it", "flags\t: xconstant_tsc nonstop_tsc\n", false},
      {"on a later flags line", "flags\t: fpu\nflags\t: constant_tsc nonstop_tsc\n", false},
      {"on another line", "bugs\t: constant_tsc nonstop_tsc\nflags\t: fpu\n", false},
      {"no flags line", "processor\t: 0\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hookrec::InvariantTscIn(c.cpuinfo), c.invariant);
  }
}

}  // namespace
