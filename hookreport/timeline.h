// What the reports know of the traces once they are read: which processes (one trace
// each), their threads, and every thread's first and last time on one common timeline.
//
// Lanes. The consumers see the calls of several traces through one set of members, so a
// thread is named to them by its lane, unique over all traces: a trace's lanes are its
// thread numbers plus its lane base, which is the previous trace's base plus its highest
// thread number plus one. The first trace's base is 0, so that for a single trace a lane
// is its thread number. The traces are read one after the other, so a trace's base is
// known when its first record is read.
//
// One timeline. The recorder's clock is the same for every process of a machine
// (milliseconds since boot, modulo 2^32), so every trace after the first is unwrapped
// against the first record of the first trace that had one (its anchor): the times of all
// traces then count from the same origin, and a trace that ran earlier has times before it.
// Not thread-safe.
#ifndef HOOKREPORT_TIMELINE_H_
#define HOOKREPORT_TIMELINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace hookreport {

// One trace as the reports name it.
struct TraceInfo {
  std::string title;  // its directory's name
  int pid = 0;        // the process id the viewer files give it
  std::uint32_t lane_base = 0;
  std::uint64_t earliest = TraceReader::kOrigin;  // its earliest and latest record
  std::uint64_t latest = TraceReader::kOrigin;
  std::uint64_t records = 0;  // valid records read (padding and damage not counted)
  std::string live;           // "" or what holds it: "process 12345"
  bool read = false;          // its events have been read to their end
};

class Timeline {
 public:
  // The traces, in the order they are read. `processes`: the traces are named as
  // processes in the reports (several traces, or a directory of trace directories).
  void AddTrace(TraceInfo info) { traces_.push_back(std::move(info)); }
  void set_processes(bool on) { processes_ = on; }
  bool processes() const { return processes_; }

  // Called when trace k's events are about to be read: its lane base, and the reader
  // anchored on the common origin when an earlier trace set it.
  std::uint32_t BeginTrace(std::size_t k, TraceReader& reader);
  // Called when trace k's events are read: its threads and span join the timeline.
  void EndTrace(std::size_t k, const TraceReader& reader);

  std::size_t size() const { return traces_.size(); }
  const TraceInfo& trace(std::size_t k) const { return traces_[k]; }
  // Every thread of every trace read, by lane (trace by trace, each by thread number);
  // ThreadTimes::thread is the thread's number in its process.
  const std::vector<ThreadTimes>& Threads() const { return threads_; }
  // The thread of a lane, or null.
  const ThreadTimes* lane(std::uint32_t lane) const;
  // The earliest and latest time of any record (kOrigin when there is none).
  std::uint64_t earliest() const;
  std::uint64_t latest() const;
  // Records read in all traces, padding and damage included; padding alone.
  std::uint64_t records() const { return records_; }
  std::uint64_t padding() const { return padding_; }

  // The trace's name in a report: its title, "process N" when it has none.
  std::string ProcessName(std::size_t k) const;
  // A lane's name in a report: "thread 3", or with processes "process 12041, thread 3".
  std::string ThreadName(std::uint32_t lane) const;

 private:
  std::vector<TraceInfo> traces_;
  std::vector<ThreadTimes> threads_;
  bool processes_ = false;
  bool anchored_ = false;
  std::uint32_t anchor_ = 0;  // the recorder's time of the origin
  std::uint32_t next_base_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t padding_ = 0;
};

}  // namespace hookreport

#endif  // HOOKREPORT_TIMELINE_H_
