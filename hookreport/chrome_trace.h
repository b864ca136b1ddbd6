// --chrome: the Chrome Trace Event format (a JSON object with "traceEvents"). Every call is
// one complete event ("ph":"X") with its start "ts" and its "dur" in microseconds, "ts"
// counted from the earliest record of all traces, "pid" the process's (1 for a single
// trace) and "tid" the thread's number, after one "process_name" event per process (the
// trace's title) and one "thread_name" event per thread. Several traces share one
// timeline (see Timeline).
//
// The clock counts milliseconds, and most calls take less than one, so many entries and
// exits of a thread share a time stamp; viewers nest complete events by their times alone
// and break such ties each their own way, some drawing a call inside a sibling, some giving
// up on the file. So within a thread the records of one millisecond are placed 10 ns apart
// in the order they were made (kSteps to a millisecond; its first record at its start,
// the 100,000th and later ones all at its last step): every time stays within its
// recorded millisecond, no two of a thread's events tie, and a call's interval holds
// exactly those of the calls it made. The events of a thread stand in the order of their
// entry records, which is then the order of their start times, a caller before its callees.
//
// An event can only be written once its call has ended, so the trace is read in two
// passes: while it is read, each entry's time, function and thread go to a spill file (an
// unnamed temporary file beside the output, 24 bytes per call) in the order of the entry
// records, and its end is filled in at its exit; at the end the spill file is read in
// that order and the events written. Memory stays bounded (a few buffers of 1 MiB, and per
// thread its open calls) however long the trace is. Not thread-safe.
#ifndef HOOKREPORT_CHROME_TRACE_H_
#define HOOKREPORT_CHROME_TRACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "consumer.h"
#include "json_names.h"
#include "output.h"
#include "spill_file.h"
#include "thread_table.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

class ChromeTrace : public Consumer {
 public:
  // out and names must outlive the sink; out is committed by the caller. The processes are
  // named in viewers by the timeline's titles. The spill file goes beside `near`, or to the
  // system's temporary directory when it is empty.
  ChromeTrace(Output* out, const NameTable* names, const std::string& near = "");
  void OnEnter(int thread, const Frame& frame) override;
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) override;
  void OnFinish(const Timeline& timeline) override;

  // "what went wrong" with the spill file, empty when nothing did.
  const std::string& error() const { return spill_.error(); }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // Times are kept in steps of 10 ns, kSteps to the clock's millisecond, modulo 2^64 (the
  // reader's times start at 2^48 ms): only differences of them are written, and those are
  // exact below 2^64 steps, some 5,800 years.
  static constexpr std::uint64_t kSteps = 100000;
  // One call in the spill file, at its entry's position among all entries.
  struct Call {
    std::uint64_t start;  // steps
    std::uint64_t end;    // steps
    std::uint32_t lane;
    std::uint16_t index;
    std::uint16_t unused;
  };
  static_assert(sizeof(Call) == 24);
  static constexpr std::size_t kBlock = (1u << 20) / sizeof(Call);  // calls per buffer

  // A thread while the trace is read.
  struct ThreadCalls {
    std::vector<std::uint64_t> open;  // positions of the open calls, bottom first
    std::uint64_t ms = kNone;         // the time stamp of the thread's last record
    std::uint64_t step = 0;           // the steps of it taken so far
  };

  // A window of the spill file read back in blocks.
  struct Window {
    std::vector<Call> calls;
    std::uint64_t base = kNone;  // position of calls[0]
  };

  // The time of the thread's next record, at time stamp `ms`, in steps.
  static std::uint64_t Place(ThreadCalls& t, std::uint64_t ms);
  void Patch(std::uint64_t at, std::size_t field, const void* value, std::size_t size);
  void FlushWritten();
  const Call* Read(Window& w, std::uint64_t at);
  void Event(const Call& c, std::uint64_t zero, const Timeline& timeline);

  Output* out_;
  JsonNames names_;
  SpillFile spill_;
  std::vector<Call> pending_;  // calls from position written_ on, not yet in the file
  std::uint64_t written_ = 0;  // calls in the spill file
  ThreadTable<ThreadCalls> threads_;
  Window sweep_;  // the spill file read back in order
};

}  // namespace hookreport

#endif  // HOOKREPORT_CHROME_TRACE_H_
