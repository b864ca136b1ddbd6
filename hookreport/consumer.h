// What the reports see of a trace: balanced calls. The Pairing stage (pairing.h) calls a
// consumer's OnEnter when a call starts and its OnExit when it ends; every OnEnter is
// followed by exactly one OnExit of the same frame on the same thread, calls nest within a
// thread, and a thread's times never decrease. One set of consumers may be fed several
// traces, one after the other: a thread is then named by its lane, unique over all traces,
// and a function by its index in the names of all traces together (see Timeline and
// Report). A consumer owns whatever it builds from them (figures, trees, files); it is
// driven by one thread.
#ifndef HOOKREPORT_CONSUMER_H_
#define HOOKREPORT_CONSUMER_H_

#include <cstdint>
#include <vector>

#include "trace_format.h"

namespace hookreport {

class Timeline;

// One call while it is open, as consumers see it (the pairing stage keeps it so when it
// follows a filter; the flat profile alone gets the smaller PlainFrame, see pairing.h).
struct Frame {
  std::uint64_t start;   // entry time
  std::uint64_t child;   // the shown time of the calls made from this one that have ended
  std::uint64_t hidden;  // time of this call that a filter leaves out (see Filter)
  std::uint64_t offset;  // the entry record's offset in the event file
  std::uint32_t pair;    // dense id of (thread, index); see Consumer::OnPair
  std::uint16_t index;   // the function, in the names of all traces
  std::uint16_t own;     // the function's index in its own trace (the pairing stage's)
  std::uint8_t flags;    // the pairing stage's own
  // The call's shown time, from its start to `end`: what a profile calls its total time;
  // its self time is this less `child`.
  std::uint64_t Total(std::uint64_t end) const { return end - start - hidden; }
};

// The interface for consumers driven through a run-time list (ConsumerList). A consumer
// used alone may instead be a class with the same members called directly (FlatProfile).
class Consumer {
 public:
  virtual ~Consumer() = default;
  // A (thread, index) pair met for the first time gets the next id, from 0 (over all
  // traces).
  virtual void OnPair(std::uint32_t /*id*/, int /*thread*/, std::uint16_t /*index*/) {}
  virtual void OnEnter(int thread, const Frame& frame) = 0;
  // `outermost`: no other shown call of the same function is open on this thread.
  virtual void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) = 0;
  // After the last exit of the last trace.
  virtual void OnFinish(const Timeline& /*timeline*/) {}
};

// Every record as it stands in the file, before any check (for --dump).
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  virtual void OnRecord(std::uint64_t offset, const trace::Kalvorn& k) = 0;
};

// Several consumers (and at most one record observer) behind one, called in the order
// they were added. Neither is owned.
class ConsumerList {
 public:
  static constexpr bool kRecords = true;
  static constexpr bool kFilters = true;
  void Add(Consumer* c) { list_.push_back(c); }
  void Observe(RecordObserver* r) { records_ = r; }
  bool empty() const { return list_.empty() && !records_; }

  void OnRecord(std::uint64_t offset, const trace::Kalvorn& k) {
    if (records_) records_->OnRecord(offset, k);
  }
  void OnPair(std::uint32_t id, int thread, std::uint16_t index) {
    for (Consumer* c : list_) c->OnPair(id, thread, index);
  }
  void OnEnter(int thread, const Frame& frame) {
    for (Consumer* c : list_) c->OnEnter(thread, frame);
  }
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) {
    for (Consumer* c : list_) c->OnExit(thread, frame, end, outermost);
  }
  // As the pairing stage drives it (Pairing<ConsumerList>).
  using Hot = ConsumerList*;
  Hot hot() { return this; }
  static void Enter(Hot list, int thread, const Frame& frame) { list->OnEnter(thread, frame); }
  static void Exit(Hot list, int thread, const Frame& frame, std::uint64_t end, bool outermost) {
    list->OnExit(thread, frame, end, outermost);
  }
  void OnFinish(const Timeline& timeline) {
    for (Consumer* c : list_) c->OnFinish(timeline);
  }

 private:
  std::vector<Consumer*> list_;
  RecordObserver* records_ = nullptr;
};

}  // namespace hookreport

#endif  // HOOKREPORT_CONSUMER_H_
