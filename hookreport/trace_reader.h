// Reading a trace: the name file into a NameTable, the event file through a TraceReader
// that validates the records and hands every report the same balanced stream of entries
// and exits.
//
// What the reader does with damage. Each case is reported once, as a warning with the byte
// offset of the record or slot concerned, counted in Diagnostics, and then handled:
//   - an exit that does not match the top of its thread's stack: if an entry with the same
//     index is open on that thread, the frames above it are closed at the exit's time and
//     then it is closed; otherwise the exit is dropped. An exit on an empty stack is
//     dropped.
//   - entries still open at the end: each is closed at its thread's last time stamp.
//   - a trailing partial record: ignored.
//   - a record with thread 0: dropped (its time is not used either).
//   - a name slot without a zero byte: the name is all 32 bytes.
//   - a trailing partial name slot: the name is its bytes up to a zero byte or its end.
// Times are the recorder's milliseconds modulo 2^32, unwrapped: each record is taken to be
// (its time - the previous record's time) mod 2^32 later than the previous record, which is
// right for any trace shorter than 49 days between two records. Times handed to sinks count
// from the first record (time 0).
//
// Memory grows with the number of threads, distinct (thread, index) pairs and the depth of
// the open stacks, never with the number of records. None of these classes is thread-safe;
// one reader is driven by one thread.
#ifndef HOOKREPORT_TRACE_READER_H_
#define HOOKREPORT_TRACE_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flat_map.h"
#include "trace_format.h"

namespace hookreport {

enum class Damage {
  kMismatchedExit,
  kOpenAtEnd,
  kPartialRecord,
  kThreadZero,
  kUnterminatedSlot,
  kPartialSlot,
};
inline constexpr int kDamageKinds = 6;

// Collects warnings: formats each as one line and hands it to `print` (which writes it to
// stderr in the program, or keeps it in a test), and counts them by kind.
class Diagnostics {
 public:
  using Printer = std::function<void(const std::string& line)>;
  explicit Diagnostics(Printer print) : print_(std::move(print)) {}

  // Reports "hookreport: FILE: offset N: TEXT".
  void Warn(Damage kind, const std::string& file, std::uint64_t offset, std::string_view text);

  std::uint64_t count(Damage kind) const { return counts_[static_cast<int>(kind)]; }
  std::uint64_t total() const;
  // "hookreport: 3 warnings: 1 mismatched exit, 2 entries never exited"; empty when none.
  std::string Summary() const;

 private:
  Printer print_;
  std::uint64_t counts_[kDamageKinds] = {};
};

// The names of one trace, by index. Fed the name file's bytes in order (any chunking).
class NameTable {
 public:
  // `file` names the name file in warnings; diag must outlive the table.
  NameTable(std::string file, Diagnostics* diag) : file_(std::move(file)), diag_(diag) {}

  void Feed(const unsigned char* data, std::size_t n);
  void Finish();  // the trailing partial slot, if any

  // The name for an index as stored: empty view for index 0 or an index without a slot.
  bool Has(unsigned index) const { return index >= 1 && index <= names_.size(); }
  std::string_view Raw(unsigned index) const { return names_[index - 1]; }
  // The name to show: the slot's bytes, "<unnamed>" for index 0, "#N" without a slot.
  std::string Display(unsigned index) const;
  // Number of slots that can be named by an index (at most trace::kMaxIndex).
  std::size_t size() const { return names_.size(); }

 private:
  void AddSlot(const unsigned char* slot, std::size_t n, std::uint64_t offset);

  std::string file_;
  Diagnostics* diag_;
  std::vector<std::string> names_;
  unsigned char carry_[trace::kSlotSize];
  std::size_t carry_len_ = 0;
  std::uint64_t offset_ = 0;  // bytes seen so far
};

// An open call on one thread's stack.
struct Frame {
  std::uint64_t start;   // entry time
  std::uint64_t child;   // time of the closed calls made from this one
  std::uint64_t offset;  // the entry record's offset in the event file
  std::uint32_t pair;    // dense id of (thread, index), see TraceReader::pairs()
  std::uint32_t node;    // free for one sink (the call tree keeps its node here)
  std::uint16_t index;
};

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
  Frame& back() { return *top_; }
  const Frame& back() const { return *top_; }
  Frame& operator[](std::size_t i) { return base()[i]; }
  const Frame& operator[](std::size_t i) const { return base()[i]; }
  Frame* begin() { return base(); }
  Frame* end() { return top_ + 1; }
  const Frame* begin() const { return base(); }
  const Frame* end() const { return top_ + 1; }

  void push_back(const Frame& f) {
    *++top_ = f;
    if (top_ + 1 == limit_) [[unlikely]]
      Grow();
  }
  void pop_back() { --top_; }

  // For a loop that moves the top by hand: the top frame (the spare frame when the stack
  // is empty). After moving it up by one, call Grow() when top() + 1 == limit().
  Frame* top() { return top_; }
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

struct ThreadState {
  int thread = 0;  // 1..32767 (32768 only from an exit record of thread -32768)
  std::uint64_t first_time = 0;
  std::uint64_t last_time = 0;  // the thread's last time stamp so far
  FrameStack stack;
  // index -> pair id on this thread, in pages of 256 indexes allocated as they are used:
  // one look-up per entry record without hashing. A page not yet used points to a shared
  // page that holds no pair ids.
  std::uint32_t* pair_pages[(trace::kMaxIndex + 1) / 256];
  std::vector<std::unique_ptr<std::uint32_t[]>> owned_pages;
  ThreadState();
};

// One function on one thread, with its flat-profile figures. The reader keeps these itself
// since it touches the pair at every exit anyway (for the open count).
struct Pair {
  std::uint16_t thread;
  std::uint16_t index;
  std::uint32_t open;       // frames of this pair on the stack
  std::uint64_t calls = 0;  // closed calls
  std::uint64_t self = 0;   // ms
  std::uint64_t total = 0;  // ms, outermost calls only (recursion counted once)
};

class TraceReader;

// A consumer of the balanced stream. The reader calls OnEnter after pushing the frame
// (thread.stack.back() is it; the one below, if any, is its caller) and OnExit after
// popping it (thread.stack.back(), if any, is its caller, whose `child` already includes
// this call). Every OnEnter is followed by exactly one OnExit for the same frame, with
// times that never decrease.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Every complete record as it stands in the file, before validation; only called for
  // sinks that return true from wants_records().
  virtual bool wants_records() const { return false; }
  virtual void OnRecord(std::uint64_t /*offset*/, const trace::Kalvorn& /*k*/) {}
  virtual void OnEnter(ThreadState& thread, Frame& frame) = 0;
  // `outermost`: no other call of the same function is open on this thread.
  virtual void OnExit(ThreadState& thread, const Frame& frame, std::uint64_t time,
                      bool outermost) = 0;
  // After the last exit.
  virtual void OnFinish(const TraceReader& /*reader*/) {}
};

class TraceReader {
 public:
  // `file` names the event file in warnings. names, diag and the sinks must outlive the
  // reader.
  TraceReader(std::string file, const NameTable* names, Diagnostics* diag);

  void AddSink(EventSink* sink);
  // Feeds the event file's bytes in order, in chunks of any size.
  void Feed(const unsigned char* data, std::size_t n);
  // Reports the trailing partial record, closes open frames and calls OnFinish.
  void Finish();

  std::uint64_t records() const { return records_; }
  // Threads that have a valid record, ascending by number.
  std::vector<const ThreadState*> Threads() const;
  // Every (thread, index) pair met, with its figures; see Frame::pair.
  const std::vector<Pair>& pairs() const { return pairs_; }
  const NameTable& names() const { return *names_; }

 private:
  static constexpr std::uint32_t kNoPair = ~std::uint32_t{0};
  // kSinks: whether the sinks are called; false only when there are none.
  template <bool kSinks>
  void Records(const unsigned char* data, std::size_t count);
  void FlatRecords(const unsigned char* data, std::size_t count);
  ThreadState* SwitchThread(int number);
  template <bool kSinks>
  void Enter(ThreadState& t, std::uint16_t index, std::uint64_t offset, std::uint64_t now);
  template <bool kSinks>
  void Exit(ThreadState& t, std::uint16_t index, std::uint64_t offset, std::uint64_t now);
  void FirstTime(std::uint32_t raw);
  void BadExit(ThreadState& t, std::uint16_t index, std::uint64_t offset);
  template <bool kSinks>
  void Pop(ThreadState& t, std::uint64_t time);
  ThreadState& Thread(int number);
  ThreadState& NewThread(int number);
  std::uint32_t NewPair(ThreadState& t, std::uint16_t index);
  void RecordsForSinks(std::uint64_t offset, const trace::Kalvorn& k);
  void ThreadZero(std::uint64_t offset);
  std::string Quoted(unsigned index) const;

  std::string file_;
  const NameTable* names_;
  Diagnostics* diag_;
  std::vector<EventSink*> sinks_;
  std::vector<EventSink*> record_sinks_;

  std::vector<std::unique_ptr<ThreadState>> threads_;  // by thread number
  ThreadState* current_ = nullptr;                     // the thread of the last valid record
  std::vector<Pair> pairs_;

  unsigned char carry_[trace::kRecordSize];
  std::size_t carry_len_ = 0;
  std::uint64_t offset_ = 0;  // bytes seen so far
  std::uint64_t records_ = 0;
  bool have_time_ = false;
  std::uint32_t last_raw_ = 0;
  std::uint64_t now_ = 0;
  bool finished_ = false;
};

}  // namespace hookreport

#endif  // HOOKREPORT_TRACE_READER_H_
