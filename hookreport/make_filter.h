// --make-filter: a function filter for hookcc (HOOKCC_FILTER, see filter_file.h) made from
// a trace, leaving out the functions whose recording costs more than the work they do:
// those called often whose calls are short.
//
// A call's time here is its own span, from its entry to its exit, callees included, so that
// recursion does not make a function look short. With a millisecond clock a call shorter
// than a millisecond reads 0 or 1 ms (1 as often as it straddles a tick), so the mean of
// such readings over many calls estimates the true mean, while one reading says nothing: a
// 2 ns call that meets a page fault or a tick reads 1 ms, or a 30 ms stall. So a function is
// judged by two figures over all of its calls: the mean span of its calls under kLongCallMs
// (which lasted less than a millisecond or so), and the share of calls of kLongCallMs or
// more (which certainly lasted more than a millisecond). It is left out when it was called
// at least min_calls times, the mean is at most max_per_call_us and the long calls are at
// most max_long_pct percent of its calls. `main` is never left out.
//
// The defaults come from measuring: Lua 5.4 running a mixed script (sorting with a
// comparator, string building, table updates, pattern matching; 98 M calls) ran 10.9x
// slower than plain instrumented whole, and after one round of the filter 3.3x with at most
// 0.1 us a call, 1.9x with 0.25 us, 1.45x with 0.5 us and 1.16x with 1 us (97% of the
// calls left out). A function called fewer than 10,000 times costs at most about 0.5 ms of
// recording and its mean is read too coarsely from a millisecond clock to judge. 1 us
// leaves the margin to the aim of 1.5x that 0.5 us does not.
#ifndef HOOKREPORT_MAKE_FILTER_H_
#define HOOKREPORT_MAKE_FILTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "consumer.h"
#include "filter_file.h"
#include "trace_format.h"
#include "trace_reader.h"

namespace hookreport {

// Every function's calls and their spans, over all threads. Not thread-safe.
class CallSpans : public Consumer {
 public:
  struct Function {
    std::uint64_t calls = 0;
    std::uint64_t short_calls = 0;  // under kLongCallMs
    std::uint64_t short_ms = 0;     // their spans added up
    std::uint64_t long_calls = 0;
  };
  void OnEnter(int, const Frame&) override {}
  void OnExit(int, const Frame& frame, std::uint64_t end, bool) override {
    Function& f = functions_[frame.index];
    const std::uint64_t span = end - frame.start;
    ++f.calls;
    if (span >= kLongCallMs) {
      ++f.long_calls;
    } else {
      ++f.short_calls;
      f.short_ms += span;
    }
  }
  // By index.
  const std::vector<Function>& functions() const { return functions_; }

 private:
  std::vector<Function> functions_ = std::vector<Function>(trace::kMaxIndex + 1);
};

// An existing filter to merge (--filter): its name in the file, its text, its rules.
struct GivenFilter {
  std::string name;
  std::string text;
  std::vector<FilterRule> rules;
};

struct MadeFilter {
  std::string text;     // the file
  std::string summary;  // "leaves out N functions: P% of the recorded calls"
};

// The filter for a trace: its header (the summary and the criteria, as comments), one
// `exclude` line per function left out, most calls first, each with its calls and mean per
// call as a comment; then, when given, the given filter's lines, whose rules come last and
// so win. No line is written for a function whose fate a given rule decides. The summary
// counts what the whole file leaves out of this trace.
MadeFilter MakeFilter(const CallSpans& spans, const NameTable& names, const FilterCriteria& c,
                      const GivenFilter* given);

}  // namespace hookreport

#endif  // HOOKREPORT_MAKE_FILTER_H_
