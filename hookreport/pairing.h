// The pairing stage: between the TraceReader and the consumers, it turns each thread's
// entry and exit records into balanced calls. It owns the threads' stacks of open calls
// and counts the damage it meets:
//   - an exit whose function is open deeper in its thread's stack: the frames above it are
//     closed at the exit's time (what longjmp leaves: they were never exited), then it is
//     closed. This is a non-local exit, counted (PairingCounts), not a warning.
//   - an exit whose function is not open on its thread, or an exit on an empty stack:
//     reported and dropped.
//   - entries still open at the end: reported (unless the trace is still being recorded),
//     and each closed at the latest time of the whole trace, so that a run cut short shows
//     its open calls spanning it.
// Consumers see only balanced calls (consumer.h).
//
// Several traces feed one set of consumers through one stage each, read one after the
// other: a stage names threads to the consumers by their lanes (its lane base plus the
// thread's number), functions by their index in the names of all traces (an IndexMap), and
// takes its pair ids from a counter that all stages share.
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

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "consumer.h"
#include "escape.h"
#include "hot_path.h"
#include "pairing_counts.h"
#include "timeline.h"
#include "trace_format.h"
#include "trace_reader.h"

namespace hookreport {

class Diagnostics;

// A call as the stage keeps it when no filter is followed: Frame without the filter's
// fields and without the function's index in the names of all traces (a consumer driven
// directly learns it from OnPair), so that the flat profile's stacks hold 32 bytes a call
// rather than 48. A consumer driven directly (Pairing<C> with !C::kFilters) reads the same
// members of it as of a Frame: start, child, offset, pair, own and Total().
struct PlainFrame {
  std::uint64_t start;
  std::uint64_t child;
  std::uint64_t offset;
  std::uint32_t pair;
  std::uint16_t own;
  std::uint64_t Total(std::uint64_t end) const { return end - start; }
};
static_assert(sizeof(PlainFrame) == 32);

// One trace's function indexes in the names of all traces: the identity for a single
// trace, else each name looked up once in the merged table (names that are equal are one
// function, whichever traces they come from).
class IndexMap {
 public:
  IndexMap() = default;  // the identity
  // `own` is the trace's names, `all` the merged table; both must outlive the map.
  IndexMap(const NameTable* own, NameTable* all)
      : own_(own), all_(all), map_(trace::kMaxIndex + 1, kUnmapped) {}
  std::uint16_t operator()(std::uint16_t index) {
    if (!all_) return index;
    const std::uint32_t m = map_[index];
    return m != kUnmapped ? static_cast<std::uint16_t>(m) : Slow(index);
  }

 private:
  static constexpr std::uint32_t kUnmapped = ~std::uint32_t{0};
  std::uint16_t Slow(std::uint16_t index);
  const NameTable* own_ = nullptr;
  NameTable* all_ = nullptr;
  std::vector<std::uint32_t> map_;
};

// The frame a consumer of Pairing<C> sees.
template <class C>
using FrameOf = std::conditional_t<C::kFilters, Frame, PlainFrame>;

// What Pairing<C> drives directly, without Consumer's virtual members: OnPair and OnFinish
// as a Consumer has them, and
//   kRecords: it wants every record raw (OnRecord, as RecordObserver has it);
//   kFilters: it may follow a CallFilter, and so sees Frames (else PlainFrames);
//   Hot, hot(): what its Enter and Exit need, kept by the loop in a register; valid until
//     the next OnPair;
//   Enter(Hot, lane, frame), Exit(Hot, lane, frame, end, outermost): what Consumer's
//     OnEnter and OnExit mean, static so that the loop holds no pointer to the consumer.
template <class C>
concept PairingConsumer = requires(C& c, std::uint32_t id, int lane, std::uint16_t index,
                                   const Timeline& timeline) {
  { C::kRecords } -> std::convertible_to<bool>;
  { C::kFilters } -> std::convertible_to<bool>;
  typename C::Hot;
  { c.hot() } -> std::same_as<typename C::Hot>;
  c.OnPair(id, lane, index);
  c.OnFinish(timeline);
}
&&requires(typename C::Hot hot, int lane, const FrameOf<C>& frame, std::uint64_t end,
           bool outermost) {
  C::Enter(hot, lane, frame);
  C::Exit(hot, lane, frame, end, outermost);
}
&&(!C::kRecords ||
   requires(C & c, std::uint64_t offset, const trace::Kalvorn& k) { c.OnRecord(offset, k); });

// A thread's open calls, bottom first, in one array that doubles as it fills. Below the
// bottom frame lies a spare frame, so that a closed call's time can be added to its caller's
// `child` without testing whether there is a caller (the spare frame's figures are never
// read, and its index stays 0), and above the top there is always room for one more frame.
template <class F>
class FrameStack {
 public:
  FrameStack()
      : store_(std::make_unique<F[]>(kSpare + 8)),
        top_(store_.get() + kSpare - 1),
        limit_(store_.get() + kSpare + 8) {}
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  bool empty() const { return top_ < base(); }
  std::size_t size() const { return static_cast<std::size_t>(top_ + 1 - base()); }
  F& operator[](std::size_t i) { return base()[i]; }
  const F& operator[](std::size_t i) const { return base()[i]; }

  // For a loop that moves the top by hand: the top frame (the spare frame when the stack
  // is empty). After moving it up by one, call Grow() when top() + 1 == limit().
  F* top() { return top_; }
  const F* top() const { return top_; }
  void set_top(F* top) { top_ = top; }
  const F* limit() const { return limit_; }
  const F* spare() const { return base() - 1; }
  __attribute__((noinline)) void Grow() {
    const std::size_t n = size();
    const std::size_t capacity = 2 * static_cast<std::size_t>(limit_ - base());
    auto store = std::make_unique<F[]>(kSpare + capacity);
    std::copy(store_.get(), store_.get() + kSpare + n, store.get());
    store_ = std::move(store);
    top_ = base() + n - 1;
    limit_ = base() + capacity;
  }

 private:
  static constexpr std::size_t kSpare = 1;
  F* base() { return store_.get() + kSpare; }
  const F* base() const { return store_.get() + kSpare; }

  std::unique_ptr<F[]> store_;
  F* top_ = nullptr;    // the top frame
  F* limit_ = nullptr;  // one past the last frame that fits
};

// index -> pair id on one thread, in pages of 256 indexes allocated as they are used: one
// look-up per entry record without hashing. A page not yet used points to a shared page
// that holds no pair ids.
struct PairIds {
  std::uint32_t* pages[(trace::kMaxIndex + 1) / 256];
  std::vector<std::unique_ptr<std::uint32_t[]>> owned;
  PairIds();
  // The id for index, kNoPair when none was given yet.
  std::uint32_t Find(std::uint16_t index) const { return pages[index >> 8][index & 255]; }
  // Stores an id for a new index.
  void Store(std::uint16_t index, std::uint32_t id);
  static constexpr std::uint32_t kNoPair = ~std::uint32_t{0};
};

// One thread's state in the pairing stage.
template <class F>
struct PairThread {
  int thread = 0;
  FrameStack<F> stack;
  PairIds ids;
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

// The stage's state that does not depend on the consumer, and its cold paths.
class PairingBase {
 public:
  // `file` names the event file in warnings; names and diag must outlive the stage.
  PairingBase(std::string file, const NameTable* names, Diagnostics* diag)
      : file_(std::move(file)), names_(names), diag_(diag) {}
  const PairingCounts& counts() const { return counts_; }
  // The frames looked at to settle exits that do not match their thread's top frame: the
  // top frame of each, and each frame unwound. Any search of a stack there counts each
  // frame it reads. Only the repair of damage counts, off the per-record path, so that a
  // test sees that repair stays linear at no cost to a sound trace.
  std::uint64_t frames_inspected() const { return inspected_; }

 protected:
  std::string Quoted(unsigned index) const;
  void WarnNoEntry(int thread, std::uint16_t index, std::uint64_t offset);
  // `open` is the index of the call open on top of the thread's stack.
  void WarnMismatch(int thread, std::uint16_t index, std::uint16_t open, std::uint64_t offset);
  // An entry at `offset` of index, never exited.
  void WarnOpen(int thread, std::uint16_t index, std::uint64_t offset);

  std::string file_;
  const NameTable* names_;
  Diagnostics* diag_;
  std::vector<std::uint32_t> open_;  // by pair id: frames on the stack
  PairingCounts counts_;
  std::uint64_t inspected_ = 0;
};

// One trace's stage, driving a PairingConsumer directly.
template <PairingConsumer C>
class Pairing : public PairingBase {
 public:
  static constexpr bool kRecords = C::kRecords;
  using F = FrameOf<C>;
  using Thread_ = PairThread<F>;

  // consumer (and filter, when given) must outlive the stage. A filter is only followed by
  // consumers that allow one (C::kFilters). `pairs` is the counter the pair ids come from,
  // shared by the stages of all traces that feed the consumer (null: the stage's own).
  Pairing(std::string file, const NameTable* names, Diagnostics* diag, C* consumer,
          const CallFilter* filter = nullptr, std::uint32_t* pairs = nullptr)
      : PairingBase(std::move(file), names, diag),
        consumer_(consumer),
        filter_(filter),
        pairs_(pairs ? pairs : &own_pairs_) {}
  // Before the first record: the lane base of the trace (see Timeline) and its indexes in
  // the names of all traces.
  void Place(std::uint32_t lane_base, IndexMap map) {
    lane_base_ = lane_base;
    map_ = std::move(map);
  }

  // The reader's sink (see TraceReader). The current thread's state is kept by the reader's
  // loop in a Cursor, a local between records: taken by Begin(), given back by End(), and
  // passed by value through the cold steps, so that the hot path never has to store it to
  // memory and load it again.
  struct Cursor {
    Thread_* cur;
    F* top;
    const F* limit;
    const F* spare;
    std::uint32_t* open;  // open_.data()
    typename C::Hot hot;  // consumer_->hot()
  };
  Cursor Begin() { return {cur_, top_, limit_, spare_, open_.data(), consumer_->hot()}; }
  void End(const Cursor& c) {
    cur_ = c.cur;
    top_ = c.top;
    limit_ = c.limit;
    spare_ = c.spare;
  }
  void Record(std::uint64_t offset, const trace::Kalvorn& k) { consumer_->OnRecord(offset, k); }
  // A change to a thread met before is inline; a new thread is not.
  HOOK_HOT Cursor Thread(Cursor c, int number) {
    const auto at = static_cast<std::size_t>(number);
    if (c.cur && at < threads_.size() && threads_[at]) [[likely]] {
      c.cur->stack.set_top(c.top);
      Thread_* t = threads_[at].get();
      cur_ = t;
      lane_ = lane_base_ + static_cast<std::uint32_t>(number);
      return {t, t->stack.top(), t->stack.limit(), t->stack.spare(), c.open, c.hot};
    }
    return NewThread(c, number);
  }
  HOOK_HOT void Enter(Cursor& c, std::uint16_t index, std::uint64_t time, std::uint64_t offset);
  HOOK_HOT void Exit(Cursor& c, std::uint16_t index, std::uint64_t time, std::uint64_t offset);

  // Closes the frames still open at the trace's latest time, warning of each unless the
  // trace is `unfinished` (still being recorded: its open calls have not ended yet).
  void Finish(const TraceReader& reader, bool unfinished = false);

 private:
  void Thread(int number);
  Thread_& ThreadState(int number);
  // A call that has just started.
  F Opened(std::uint64_t time, std::uint64_t offset, std::uint32_t id, std::uint16_t index) {
    if constexpr (C::kFilters) {
      return {time, 0, 0, offset, id, map_(index), index, 0};
    } else {
      return {time, 0, offset, id, index};
    }
  }
  // Closes the top frame; `top`, `open` and `hot` are the cursor's or the members'.
  HOOK_HOT void Pop(F*& top, std::uint32_t* open, typename C::Hot hot, std::uint64_t time);
  void Pop(std::uint64_t time);
  // The cold steps, on the cursor.
  HOOK_COLD Cursor NewThread(Cursor c, int number) {
    End(c);
    Thread(number);
    return Begin();
  }
  HOOK_COLD Cursor Grow(Cursor c);
  HOOK_COLD Cursor EnterFiltered(Cursor c) {
    End(c);
    EnterFiltered();
    return Begin();
  }
  HOOK_COLD Cursor PopFiltered(Cursor c, std::uint64_t time) {
    End(c);
    PopFiltered(time);
    return Begin();
  }
  HOOK_COLD Cursor BadExit(Cursor c, std::uint16_t index, std::uint64_t time,
                           std::uint64_t offset) {
    End(c);
    BadExit(index, time, offset);
    return Begin();
  }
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
  std::uint32_t own_pairs_ = 0;
  std::uint32_t* pairs_;
  std::uint32_t lane_base_ = 0;
  IndexMap map_;
  std::vector<std::unique_ptr<Thread_>> threads_;  // by thread number
  std::vector<std::uint32_t> shown_open_;          // with a filter, by pair id: shown frames open
  // The current thread and its stack's top, spare frame and limit, kept here while it is
  // current and written back to its stack on a change of thread.
  Thread_* cur_ = nullptr;
  int lane_ = 0;  // the current thread's
  F* top_ = nullptr;
  const F* limit_ = nullptr;
  const F* spare_ = nullptr;
};

template <PairingConsumer C>
typename Pairing<C>::Thread_& Pairing<C>::ThreadState(int number) {
  const auto n = static_cast<std::size_t>(number);
  if (n >= threads_.size()) threads_.resize(n + 1);
  auto& slot = threads_[n];
  if (!slot) {
    slot = std::make_unique<Thread_>();
    slot->thread = number;
  }
  return *slot;
}

template <PairingConsumer C>
typename Pairing<C>::Cursor Pairing<C>::Grow(Cursor c) {
  End(c);
  Save();
  cur_->stack.Grow();
  Load();
  return Begin();
}

template <PairingConsumer C>
void Pairing<C>::Thread(int number) {
  Save();
  cur_ = &ThreadState(number);
  lane_ = static_cast<int>(lane_base_) + number;
  Load();
}

template <PairingConsumer C>
std::uint32_t Pairing<C>::NewPair(std::uint16_t index) {
  const std::uint32_t id = (*pairs_)++;
  cur_->ids.Store(index, id);
  open_.resize(id + 1, 0);
  shown_open_.resize(id + 1, 0);
  consumer_->OnPair(id, lane_, map_(index));
  return id;
}

template <PairingConsumer C>
void Pairing<C>::Enter(Cursor& c, std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  std::uint32_t id = c.cur->ids.Find(index);
  if (id == PairIds::kNoPair) [[unlikely]] {
    id = NewPair(index);
    c.open = open_.data();
    c.hot = consumer_->hot();
  }
  ++c.open[id];
  *++c.top = Opened(time, offset, id, index);
  if (c.top + 1 == c.limit) [[unlikely]]
    c = Grow(c);
  if constexpr (C::kFilters) {
    if (filter_) {
      c = EnterFiltered(c);
      return;
    }
  }
  C::Enter(c.hot, lane_, *c.top);
}

template <PairingConsumer C>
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
      consumer_->OnEnter(lane_, *a);
    }
  }
  ++shown_open_[f->pair];
  consumer_->OnEnter(lane_, *f);
}

template <PairingConsumer C>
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
  consumer_->OnExit(lane_, *f, time, outermost);
}

template <PairingConsumer C>
void Pairing<C>::Pop(F*& top, std::uint32_t* open, typename C::Hot hot, std::uint64_t time) {
  F* f = top;
  // The count is stored after the consumer has read the frame: a store to it before could
  // be a store to the frame's pair for all the compiler knows, which it would load again.
  std::uint32_t& count = open[f->pair];
  const std::uint32_t left = count - 1;
  f[-1].child += f->Total(time);  // the spare frame below the bottom when there is no caller
  --top;
  C::Exit(hot, lane_, *f, time, left == 0);
  count = left;
}

template <PairingConsumer C>
void Pairing<C>::Pop(std::uint64_t time) {
  if constexpr (C::kFilters) {
    if (filter_) {
      PopFiltered(time);
      return;
    }
  }
  Pop(top_, open_.data(), consumer_->hot(), time);
}

template <PairingConsumer C>
void Pairing<C>::Exit(Cursor& c, std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  // The spare frame's index is 0, so an exit on an empty stack fails the first test unless
  // its index is 0 too; BadExit tells that case from an exit of index 0 that matches.
  if ((c.top->own != index) | (index == 0)) [[unlikely]] {
    c = BadExit(c, index, time, offset);
    return;
  }
  if constexpr (C::kFilters) {
    if (filter_) {
      c = PopFiltered(c, time);
      return;
    }
  }
  Pop(c.top, c.open, c.hot, time);
}

template <PairingConsumer C>
void Pairing<C>::BadExit(std::uint16_t index, std::uint64_t time, std::uint64_t offset) {
  Save();
  ++inspected_;  // the top frame
  if (top_ == spare_) {
    WarnNoEntry(cur_->thread, index, offset);
    return;
  }
  if (top_->own == index) {  // index 0, open on top: no damage
    Pop(time);
    return;
  }
  // Unwind to the matching entry when there is one; the open count makes this test O(1), so
  // a run of unmatched exits over a deep stack stays linear.
  const std::uint32_t id = cur_->ids.Find(index);
  if (id == PairIds::kNoPair || open_[id] == 0) {
    WarnMismatch(cur_->thread, index, top_->own, offset);
    return;
  }
  ++counts_.non_local_exits;
  while (top_->own != index) {
    Pop(time);
    ++counts_.unwound;
    ++inspected_;  // the frame now on top
  }
  Pop(time);
}

template <PairingConsumer C>
void Pairing<C>::Finish(const TraceReader& reader, bool unfinished) {
  Save();
  const std::uint64_t latest = reader.latest();
  for (auto& slot : threads_) {
    if (!slot) continue;
    Thread_& t = *slot;
    for (std::size_t i = 0; i < t.stack.size() && !unfinished; ++i)
      WarnOpen(t.thread, t.stack[i].own, t.stack[i].offset);
    if (t.stack.empty()) continue;
    Thread(t.thread);
    while (top_ != spare_) Pop(latest);
  }
  Save();
}

}  // namespace hookreport

#endif  // HOOKREPORT_PAIRING_H_
