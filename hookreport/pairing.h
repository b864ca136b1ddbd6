// The pairing stage: between the TraceReader and the consumers, it turns each thread's
// entry and exit records into balanced calls. It owns the threads' stacks of open calls
// and counts the damage it meets:
//   - an exit whose function is open deeper in its thread's stack: the frames above it are
//     closed at the exit's time (what longjmp leaves: they were never exited), then it is
//     closed. This is a non-local exit, counted (PairingCounts), not a warning.
//   - an exit whose function is not open on its thread, or an exit on an empty stack:
//     reported and dropped.
//   - entries still open at the end: reported, and each closed at its thread's last time.
// Consumers see only balanced calls (consumer.h).
//
// Pairing<C> is one loop templated over its consumer: the reader's loop and this stage's
// per-record steps are inlined into each other, so that the flat profile alone (C =
// FlatProfile) runs without a call per record, and any other set of reports runs through
// the same code with C = ConsumerList.
//
// Memory grows with the number of threads, distinct (thread, index) pairs and the depth of
// the open stacks, never with the number of records. Not thread-safe.
#ifndef HOOKREPORT_PAIRING_H_
#define HOOKREPORT_PAIRING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "consumer.h"
#include "escape.h"
#include "trace_reader.h"

namespace hookreport {

// A thread's open calls, bottom first, in one array that doubles as it fills. Below the
// bottom frame lies a spare frame, so that a closed call's time can be added to its caller's
// `child` without testing whether there is a caller (the spare frame's figures are never
// read), and above the top there is always room for one more frame.
class FrameStack {
 public:
  FrameStack();
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  bool empty() const { return top_ < base(); }
  std::size_t size() const { return static_cast<std::size_t>(top_ + 1 - base()); }
  Frame& operator[](std::size_t i) { return base()[i]; }
  const Frame& operator[](std::size_t i) const { return base()[i]; }

  // For a loop that moves the top by hand: the top frame (the spare frame when the stack
  // is empty). After moving it up by one, call Grow() when top() + 1 == limit().
  Frame* top() { return top_; }
  const Frame* top() const { return top_; }
  void set_top(Frame* top) { top_ = top; }
  const Frame* limit() const { return limit_; }
  const Frame* spare() const { return base() - 1; }
  __attribute__((noinline)) void Grow();

 private:
  static constexpr std::size_t kSpare = 1;
  Frame* base() { return store_.get() + kSpare; }
  const Frame* base() const { return store_.get() + kSpare; }

  std::unique_ptr<Frame[]> store_;
  Frame* top_ = nullptr;    // the top frame
  Frame* limit_ = nullptr;  // one past the last frame that fits
};

// One thread's state in the pairing stage.
struct PairThread {
  int thread = 0;
  FrameStack stack;
  // index -> pair id on this thread, in pages of 256 indexes allocated as they are used:
  // one look-up per entry record without hashing. A page not yet used points to a shared
  // page that holds no pair ids.
  std::uint32_t* pair_pages[(trace::kMaxIndex + 1) / 256];
  std::vector<std::unique_ptr<std::uint32_t[]>> owned_pages;
  PairThread();
  // The id for index on this thread, kNoPair when none was given yet.
  std::uint32_t Find(std::uint16_t index) const { return pair_pages[index >> 8][index & 255]; }
  // Stores an id for a new index.
  void Store(std::uint16_t index, std::uint32_t id);
  static constexpr std::uint32_t kNoPair = ~std::uint32_t{0};
};

// --focus and --exclude, as marks by index. With focusing, only the calls that run with a
// focused function on their thread's stack are shown (the focused calls, their callees,
// and as context the calls they run in, whose time is then only the focused calls'); a
// call of an excluded function is left out with everything it calls, and its time with
// it. Consumers see the shown calls, still balanced, with Frame::hidden set so that
// Frame::Total() is the shown time.
struct CallFilter {
  static constexpr std::uint8_t kFocus = 1;
  static constexpr std::uint8_t kExclude = 2;
  bool focusing = false;  // some function is focused
  std::vector<std::uint8_t> marks = std::vector<std::uint8_t>(trace::kMaxIndex + 1, 0);
};

// Counts of what the pairing stage mended.
struct PairingCounts {
  std::uint64_t non_local_exits = 0;  // exits that closed frames above their own
  std::uint64_t unwound = 0;          // the frames they closed
};

// The stage's state that does not depend on the consumer, and its cold paths.
class PairingBase {
 public:
  // `file` names the event file in warnings; names and diag must outlive the stage.
  PairingBase(std::string file, const NameTable* names, Diagnostics* diag)
      : file_(std::move(file)), names_(names), diag_(diag) {}
  const PairingCounts& counts() const { return counts_; }

 protected:
  PairThread& ThreadState(int number);
  std::string Quoted(unsigned index) const;
  void WarnNoEntry(const PairThread& t, std::uint16_t index, std::uint64_t offset);
  void WarnMismatch(const PairThread& t, std::uint16_t index, std::uint64_t offset);
  void WarnOpen(const PairThread& t, const Frame& f);

  std::string file_;
  const NameTable* names_;
  Diagnostics* diag_;
  std::vector<std::unique_ptr<PairThread>> threads_;  // by thread number
  std::vector<std::uint32_t> open_;                   // by pair id: frames on the stack
  PairingCounts counts_;
};

template <class C>
class Pairing : public PairingBase {
 public:
  static constexpr bool kRecords = C::kRecords;

  // consumer (and filter, when given) must outlive the stage. A filter is only followed by
  // consumers that allow one (C::kFilters).
  Pairing(std::string file, const NameTable* names, Diagnostics* diag, C* consumer,
          const CallFilter* filter = nullptr)
      : PairingBase(std::move(file), names, diag), consumer_(consumer), filter_(filter) {}

  // The reader's sink (see TraceReader).
  void Record(std::uint64_t offset, const trace::Kalvorn& k) { consumer_->OnRecord(offset, k); }
  HOOK_COLD void Thread(int number);
  HOOK_HOT void Enter(std::uint16_t index, std::uint64_t time, std::uint64_t offset);
  HOOK_HOT void Exit(std::uint16_t index, std::uint64_t time, std::uint64_t offset);

  // Closes the frames still open, each at its thread's last time, then ends the consumer.
  void Finish(const TraceReader& reader);

 private:
  HOOK_HOT void Pop(std::uint64_t time);
  // The filtered forms of the steps (Frame::flags holds what the filter made of a frame).
  static constexpr std::uint8_t kShown = 1;    // handed to the consumer
  static constexpr std::uint8_t kInFocus = 2;  // a focused call or one of its callees
  static constexpr std::uint8_t kExcluded = 4;
  HOOK_COLD void EnterFiltered();
  HOOK_COLD void PopFiltered(std::uint64_t time);
  HOOK_COLD std::uint32_t NewPair(std::uint16_t index);
  HOOK_COLD void BadExit(std::uint16_t index, std::uint64_t time, std::uint64_t offset);
  void Save() {
    if (cur_) cur_->stack.set_top(top_);
  }
  void Load() {
    top_ = cur_->stack.top();
    limit_ = cur_->stack.limit();
    spare_ = cur_->stack.spare();
  }

  C* consumer_;
  const CallFilter* filter_;
  std::vector<std::uint32_t> shown_open_;  // with a filter, by pair id: shown frames open
  // The current thread and its stack's top, spare frame and limit, kept here while it is
  // current and written back to its stack on a change of thread.
  PairThread* cur_ = nullptr;
  int number_ = 0;
  Frame* top_ = nullptr;
  const Frame* limit_ = nullptr;
  const Frame* spare_ = nullptr;
};

template <class C>
void Pairing<C>::Thread(int number) {
  Save();
  cur_ = &ThreadState(number);
  number_ = number;
  Load();
}

template <class C>
std::uint32_t Pairing<C>::NewPair(std::uint16_t index) {
  const auto id = static_cast<std::uint32_t>(open_.size());
  cur_->Store(index, id);
  open_.push_back(0);
  shown_open_.push_back(0);
  consumer_->OnPair(id, number_, index);
  return id;
}

template <class C>
void Pairing<C>::Enter(std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  std::uint32_t id = cur_->Find(index);
  if (id == PairThread::kNoPair) [[unlikely]]
    id = NewPair(index);
  ++open_[id];
  *++top_ = {time, 0, 0, offset, id, index, 0};
  if (top_ + 1 == limit_) [[unlikely]] {
    Save();
    cur_->stack.Grow();
    Load();
  }
  if constexpr (C::kFilters) {
    if (filter_) {
      EnterFiltered();
      return;
    }
  }
  consumer_->OnEnter(number_, *top_);
}

template <class C>
void Pairing<C>::EnterFiltered() {
  Frame* f = top_;
  const std::uint8_t parent = f[-1].flags;  // the spare frame's are 0
  const std::uint8_t mark = filter_->marks[f->index];
  if ((parent & kExcluded) || (mark & CallFilter::kExclude)) {
    f->flags = kExcluded;
    return;
  }
  if (filter_->focusing && !(parent & kInFocus) && !(mark & CallFilter::kFocus)) return;
  f->flags = kShown | kInFocus;
  if (filter_->focusing && !(parent & kInFocus)) {
    // A focused call outside any other: the calls it runs in are shown from their own
    // entries on, as its context.
    Frame* a = f - 1;
    while (a != spare_ && !(a->flags & kShown)) --a;
    for (++a; a != f; ++a) {
      a->flags |= kShown;
      ++shown_open_[a->pair];
      consumer_->OnEnter(number_, *a);
    }
  }
  ++shown_open_[f->pair];
  consumer_->OnEnter(number_, *f);
}

template <class C>
void Pairing<C>::PopFiltered(std::uint64_t time) {
  Frame* f = top_;
  --open_[f->pair];
  --top_;
  if (!(f->flags & kShown)) {
    f[-1].hidden += time - f->start;
    return;
  }
  const bool outermost = --shown_open_[f->pair] == 0;
  // A context call shows only the time of the focused calls it ran.
  if (!(f->flags & kInFocus)) f->hidden = time - f->start - f->child;
  f[-1].child += f->Total(time);
  f[-1].hidden += f->hidden;  // what is left out of a call is left out of its callers
  consumer_->OnExit(number_, *f, time, outermost);
}

template <class C>
void Pairing<C>::Pop(std::uint64_t time) {
  if constexpr (C::kFilters) {
    if (filter_) {
      PopFiltered(time);
      return;
    }
  }
  Frame* f = top_;
  const bool outermost = --open_[f->pair] == 0;
  f[-1].child += f->Total(time);  // the spare frame below the bottom when there is no caller
  --top_;
  consumer_->OnExit(number_, *f, time, outermost);
}

template <class C>
void Pairing<C>::Exit(std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  if ((top_ == spare_) | (top_->index != index)) [[unlikely]] {
    BadExit(index, time, offset);
    return;
  }
  Pop(time);
}

template <class C>
void Pairing<C>::BadExit(std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  Save();
  if (top_ == spare_) {
    WarnNoEntry(*cur_, index, offset);
    return;
  }
  // Unwind to the matching entry when there is one; the open count makes this test O(1), so
  // a run of unmatched exits over a deep stack stays linear.
  const std::uint32_t id = cur_->Find(index);
  if (id == PairThread::kNoPair || open_[id] == 0) {
    WarnMismatch(*cur_, index, offset);
    return;
  }
  ++counts_.non_local_exits;
  while (top_->index != index) {
    Pop(time);
    ++counts_.unwound;
  }
  Pop(time);
}

template <class C>
void Pairing<C>::Finish(const TraceReader& reader) {
  Save();
  for (auto& slot : threads_) {
    if (!slot) continue;
    PairThread& t = *slot;
    for (std::size_t i = 0; i < t.stack.size(); ++i) WarnOpen(t, t.stack[i]);
    if (t.stack.empty()) continue;
    const std::uint64_t last = reader.thread(t.thread)->last;
    Thread(t.thread);
    while (top_ != spare_) Pop(last);
  }
  Save();
  consumer_->OnFinish(reader);
}

}  // namespace hookreport

#endif  // HOOKREPORT_PAIRING_H_
