#include "trace_reader.h"

#include <algorithm>
#include <cstring>

#include "escape.h"

namespace hookreport {

namespace {

struct DamageLabel {
  const char* one;
  const char* many;
};
constexpr DamageLabel kLabels[kDamageKinds] = {
    {"mismatched exit", "mismatched exits"},
    {"entry never exited", "entries never exited"},
    {"partial record", "partial records"},
    {"record with thread 0", "records with thread 0"},
    {"name slot without a zero byte", "name slots without a zero byte"},
    {"partial name slot", "partial name slots"},
};

}  // namespace

void Diagnostics::Warn(Damage kind, const std::string& file, std::uint64_t offset,
                       std::string_view text) {
  ++counts_[static_cast<int>(kind)];
  if (!print_) return;
  std::string line = "hookreport: ";
  line += file;
  line += ": offset ";
  line += std::to_string(offset);
  line += ": ";
  line += text;
  print_(line);
}

std::uint64_t Diagnostics::total() const {
  std::uint64_t n = 0;
  for (const auto c : counts_) n += c;
  return n;
}

std::string Diagnostics::Summary() const {
  const std::uint64_t n = total();
  if (n == 0) return {};
  std::string s = "hookreport: " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
  const char* sep = ": ";
  for (int i = 0; i < kDamageKinds; ++i) {
    if (counts_[i] == 0) continue;
    s += sep;
    s += std::to_string(counts_[i]);
    s += ' ';
    s += counts_[i] == 1 ? kLabels[i].one : kLabels[i].many;
    sep = ", ";
  }
  return s;
}

// ---- names ----

void NameTable::AddSlot(const unsigned char* slot, std::size_t n, std::uint64_t offset) {
  const void* zero = std::memchr(slot, 0, n);
  const std::size_t len =
      zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - slot) : n;
  if (n < trace::kSlotSize) {
    diag_->Warn(
        Damage::kPartialSlot, file_, offset,
        "trailing partial name slot of " + std::to_string(n) + (n == 1 ? " byte" : " bytes"));
  } else if (!zero) {
    diag_->Warn(Damage::kUnterminatedSlot, file_, offset, "name slot has no zero byte");
  }
  // Slots past the last index cannot be named by any record; they are checked, not kept.
  if (names_.size() < trace::kMaxIndex) {
    names_.emplace_back(reinterpret_cast<const char*>(slot), len);
  }
}

void NameTable::Feed(const unsigned char* data, std::size_t n) {
  if (carry_len_ > 0) {
    const std::size_t take = std::min(n, trace::kSlotSize - carry_len_);
    std::memcpy(carry_ + carry_len_, data, take);
    carry_len_ += take;
    data += take;
    n -= take;
    if (carry_len_ < trace::kSlotSize) return;
    AddSlot(carry_, trace::kSlotSize, offset_);
    offset_ += trace::kSlotSize;
    carry_len_ = 0;
  }
  while (n >= trace::kSlotSize) {
    AddSlot(data, trace::kSlotSize, offset_);
    offset_ += trace::kSlotSize;
    data += trace::kSlotSize;
    n -= trace::kSlotSize;
  }
  std::memcpy(carry_, data, n);
  carry_len_ = n;
}

void NameTable::Finish() {
  if (carry_len_ > 0) AddSlot(carry_, carry_len_, offset_);
  offset_ += carry_len_;
  carry_len_ = 0;
}

std::string NameTable::Display(unsigned index) const {
  if (index == 0) return "<unnamed>";
  if (!Has(index)) return "#" + std::to_string(index);
  return std::string(Raw(index));
}

// ---- events ----

namespace {

struct EmptyPage {
  std::uint32_t ids[256];
  constexpr EmptyPage() : ids() {
    for (auto& id : ids) id = ~std::uint32_t{0};
  }
};
// Never written: NewPair gives a thread its own page before storing an id.
constinit EmptyPage empty_page;

}  // namespace

ThreadState::ThreadState() {
  for (auto& page : pair_pages) page = empty_page.ids;
}

FrameStack::FrameStack()
    : store_(std::make_unique<Frame[]>(kSpare + 8)),
      top_(store_.get() + kSpare - 1),
      limit_(store_.get() + kSpare + 8) {}

void FrameStack::Grow() {
  const std::size_t n = size();
  const std::size_t capacity = 2 * static_cast<std::size_t>(limit_ - base());
  auto store = std::make_unique<Frame[]>(kSpare + capacity);
  std::copy(store_.get(), store_.get() + kSpare + n, store.get());
  store_ = std::move(store);
  top_ = base() + n - 1;
  limit_ = base() + capacity;
}

TraceReader::TraceReader(std::string file, const NameTable* names, Diagnostics* diag)
    : file_(std::move(file)), names_(names), diag_(diag) {}

void TraceReader::AddSink(EventSink* sink) {
  sinks_.push_back(sink);
  if (sink->wants_records()) record_sinks_.push_back(sink);
}

// The per-record path is kept in a few inlined functions; everything that reports damage
// or allocates is out of line.
#define HOOK_HOT inline __attribute__((always_inline))
#define HOOK_COLD __attribute__((noinline, cold))

HOOK_COLD ThreadState& TraceReader::NewThread(int number) {
  if (static_cast<std::size_t>(number) >= threads_.size()) {
    threads_.resize(static_cast<std::size_t>(number) + 1);
  }
  auto& slot = threads_[static_cast<std::size_t>(number)];
  if (!slot) {
    slot = std::make_unique<ThreadState>();
    slot->thread = number;
    slot->first_time = now_;
  }
  return *slot;
}

HOOK_HOT ThreadState& TraceReader::Thread(int number) {
  ThreadState* t = current_;
  if (!t || t->thread != number) {
    const auto n = static_cast<std::size_t>(number);
    t = n < threads_.size() ? threads_[n].get() : nullptr;
    if (!t) [[unlikely]]
      t = &NewThread(number);
    current_ = t;
  }
  t->last_time = now_;
  return *t;
}

HOOK_COLD std::uint32_t TraceReader::NewPair(ThreadState& t, std::uint16_t index) {
  auto& page = t.pair_pages[index >> 8];
  if (page == empty_page.ids) {
    t.owned_pages.push_back(std::make_unique<std::uint32_t[]>(256));
    std::fill(t.owned_pages.back().get(), t.owned_pages.back().get() + 256, kNoPair);
    page = t.owned_pages.back().get();
  }
  const auto id = static_cast<std::uint32_t>(pairs_.size());
  page[index & 255] = id;
  pairs_.push_back({static_cast<std::uint16_t>(t.thread), index, 0, 0, 0, 0});
  return id;
}

std::string TraceReader::Quoted(unsigned index) const {
  std::string s = "\"";
  AppendPlainText(s, names_->Display(index));
  s += '"';
  return s;
}

HOOK_COLD void TraceReader::RecordsForSinks(std::uint64_t offset, const trace::Kalvorn& k) {
  for (EventSink* s : record_sinks_) s->OnRecord(offset, k);
}

HOOK_COLD void TraceReader::ThreadZero(std::uint64_t offset) {
  diag_->Warn(Damage::kThreadZero, file_, offset, "record with thread 0");
}

template <bool kSinks>
HOOK_HOT void TraceReader::Enter(ThreadState& t, std::uint16_t index, std::uint64_t offset,
                                 std::uint64_t now) {
  std::uint32_t id = t.pair_pages[index >> 8][index & 255];
  if (id == kNoPair) [[unlikely]]
    id = NewPair(t, index);
  ++pairs_[id].open;
  t.stack.push_back({now, 0, offset, id, 0, index});
  if constexpr (kSinks) {
    Frame& f = t.stack.back();
    for (EventSink* s : sinks_) s->OnEnter(t, f);
  }
}

template <bool kSinks>
HOOK_HOT void TraceReader::Pop(ThreadState& t, std::uint64_t time) {
  Frame* top = &t.stack.back();
  const std::uint64_t duration = time - top->start;
  Pair& p = pairs_[top->pair];
  const bool outermost = --p.open == 0;
  ++p.calls;
  p.self += duration - top->child;
  if (outermost) p.total += duration;
  top[-1].child += duration;  // the spare frame below the bottom when there is no caller
  if constexpr (kSinks) {
    const Frame f = *top;  // the sinks see the caller's `child` already updated
    t.stack.pop_back();
    for (EventSink* s : sinks_) s->OnExit(t, f, time, outermost);
  } else {
    t.stack.pop_back();
  }
}

template <bool kSinks>
HOOK_HOT void TraceReader::Exit(ThreadState& t, std::uint16_t index, std::uint64_t offset,
                                std::uint64_t now) {
  if (!t.stack.empty() && t.stack.back().index == index) [[likely]] {
    Pop<kSinks>(t, now);
    return;
  }
  BadExit(t, index, offset);
}

HOOK_COLD void TraceReader::BadExit(ThreadState& t, std::uint16_t index, std::uint64_t offset) {
  std::string text = "exit of " + Quoted(index) + " on thread " + std::to_string(t.thread);
  if (t.stack.empty()) {
    diag_->Warn(Damage::kMismatchedExit, file_, offset, text + " has no open entry");
    return;
  }
  diag_->Warn(Damage::kMismatchedExit, file_, offset,
              text + " does not match the open " + Quoted(t.stack.back().index));
  // Unwind to the matching entry when there is one; the open count makes this test O(1), so
  // a run of unmatched exits over a deep stack stays linear.
  const std::uint32_t id = t.pair_pages[index >> 8][index & 255];
  if (id == kNoPair || pairs_[id].open == 0) return;
  while (t.stack.back().index != index) Pop<true>(t, now_);
  Pop<true>(t, now_);
}

HOOK_COLD void TraceReader::FirstTime(std::uint32_t raw) {
  have_time_ = true;
  last_raw_ = raw;
}

// The loop keeps the clock and the offset in locals: the reports' counters are 64-bit
// stores too, and the compiler must otherwise assume they may alias the members. now_ is
// stored for the out-of-line paths, which read it.
template <bool kSinks>
HOOK_HOT void TraceReader::Records(const unsigned char* data, std::size_t count) {
  std::uint64_t offset = offset_;
  std::uint64_t now = now_;
  std::uint32_t last = last_raw_;
  for (std::size_t i = 0; i < count;
       ++i, data += trace::kRecordSize, offset += trace::kRecordSize) {
    const trace::Kalvorn k = trace::DecodeRecord(data);
    if constexpr (kSinks) {
      if (!record_sinks_.empty()) RecordsForSinks(offset, k);
    }
    if (k.Thread == 0) [[unlikely]] {
      ThreadZero(offset);
      continue;
    }
    if (!have_time_) [[unlikely]] {
      FirstTime(k.Time);
      last = k.Time;
    }
    now += static_cast<std::uint32_t>(k.Time - last);
    last = k.Time;
    now_ = now;
    if (k.Thread > 0) {
      Enter<kSinks>(Thread(k.Thread), k.Index, offset, now);
    } else {
      Exit<kSinks>(Thread(-static_cast<int>(k.Thread)), k.Index, offset, now);
    }
  }
  offset_ = offset;
  last_raw_ = last;
  records_ += count;
}

HOOK_COLD ThreadState* TraceReader::SwitchThread(int number) {
  const auto n = static_cast<std::size_t>(number);
  ThreadState* t = n < threads_.size() ? threads_[n].get() : nullptr;
  if (!t) t = &NewThread(number);
  current_ = t;
  return t;
}

// The loop for the flat profile alone, with no sinks to call: the steps of Records, with
// the current thread, its stack's top and the pairs' array in locals. Per record it branches
// on the entry/exit split, a change of thread (which also catches thread 0) and damage only;
// the clock's first reading is taken before the loop.
void TraceReader::FlatRecords(const unsigned char* data, std::size_t count) {
  if (!have_time_) {
    for (std::size_t i = 0; i < count; ++i) {
      const trace::Kalvorn k = trace::DecodeRecord(data + i * trace::kRecordSize);
      if (k.Thread != 0) {
        FirstTime(k.Time);
        break;
      }
    }
  }
  std::uint64_t offset = offset_;
  std::uint64_t now = now_;
  std::uint32_t last = last_raw_;
  Pair* pairs = pairs_.data();
  // The current thread, and its stack's top, spare frame and limit, kept in registers and
  // written back to the stack before anything else reads it.
  ThreadState* t = current_;
  int number = t ? t->thread : -1;  // -1 matches no record
  Frame* top = nullptr;
  const Frame* spare = nullptr;
  const Frame* limit = nullptr;
  const auto load = [&] {
    top = t->stack.top();
    spare = t->stack.spare();
    limit = t->stack.limit();
  };
  if (t) load();
  const unsigned char* const end = data + count * trace::kRecordSize;
  for (; data != end; data += trace::kRecordSize, offset += trace::kRecordSize) {
    const trace::Kalvorn k = trace::DecodeRecord(data);
    // A record of another thread than the last one, or of thread 0 (which is never
    // current), leaves the straight path.
    const int n = k.Thread > 0 ? k.Thread : -static_cast<int>(k.Thread);
    if (n != number) [[unlikely]] {
      if (n == 0) {
        ThreadZero(offset);
        continue;
      }
      if (t) {
        t->stack.set_top(top);
        t->last_time = now;
      }
      now_ = now + static_cast<std::uint32_t>(k.Time - last);  // a new thread starts here
      t = SwitchThread(n);
      number = n;
      load();
    }
    now += static_cast<std::uint32_t>(k.Time - last);
    last = k.Time;
    if (k.Thread > 0) {
      std::uint32_t id = t->pair_pages[k.Index >> 8][k.Index & 255];
      if (id == kNoPair) [[unlikely]] {
        id = NewPair(*t, k.Index);
        pairs = pairs_.data();
      }
      ++pairs[id].open;
      *++top = {now, 0, offset, id, 0, k.Index};
      if (top + 1 == limit) [[unlikely]] {
        t->stack.set_top(top);
        t->stack.Grow();
        load();
      }
    } else {
      if ((top == spare) | (top->index != k.Index)) [[unlikely]] {
        t->stack.set_top(top);
        t->last_time = now;
        now_ = now;
        BadExit(*t, k.Index, offset);
        load();
        continue;
      }
      const std::uint64_t duration = now - top->start;
      Pair& p = pairs[top->pair];
      const bool outermost = --p.open == 0;
      ++p.calls;
      p.self += duration - top->child;
      p.total += outermost ? duration : 0;
      top[-1].child += duration;  // the spare frame below the bottom when there is no caller
      --top;
    }
  }
  if (t) {
    t->stack.set_top(top);
    t->last_time = now;
  }
  offset_ = offset;
  now_ = now;
  last_raw_ = last;
  records_ += count;
}

void TraceReader::Feed(const unsigned char* data, std::size_t n) {
  if (carry_len_ > 0) {
    const std::size_t take = std::min(n, trace::kRecordSize - carry_len_);
    std::memcpy(carry_ + carry_len_, data, take);
    carry_len_ += take;
    data += take;
    n -= take;
    if (carry_len_ < trace::kRecordSize) return;
    carry_len_ = 0;
    Records<true>(carry_, 1);
  }
  // Without sinks (the flat profile alone) the loop has no calls to make per record.
  const std::size_t whole = n / trace::kRecordSize;
  if (sinks_.empty()) {
    FlatRecords(data, whole);
  } else {
    Records<true>(data, whole);
  }
  n -= whole * trace::kRecordSize;
  std::memcpy(carry_, data + whole * trace::kRecordSize, n);
  carry_len_ = n;
}

void TraceReader::Finish() {
  if (finished_) return;
  finished_ = true;
  if (carry_len_ > 0) {
    diag_->Warn(Damage::kPartialRecord, file_, offset_,
                "trailing partial record of " + std::to_string(carry_len_) +
                    (carry_len_ == 1 ? " byte" : " bytes"));
    offset_ += carry_len_;
    carry_len_ = 0;
  }
  for (auto& slot : threads_) {
    if (!slot) continue;
    ThreadState& t = *slot;
    for (const Frame& f : t.stack) {
      diag_->Warn(Damage::kOpenAtEnd, file_, f.offset,
                  "entry of " + Quoted(f.index) + " on thread " + std::to_string(t.thread) +
                      " is never exited");
    }
    while (!t.stack.empty()) Pop<true>(t, t.last_time);
  }
  for (EventSink* s : sinks_) s->OnFinish(*this);
}

std::vector<const ThreadState*> TraceReader::Threads() const {
  std::vector<const ThreadState*> out;
  for (const auto& slot : threads_) {
    if (slot) out.push_back(slot.get());
  }
  return out;
}

}  // namespace hookreport
