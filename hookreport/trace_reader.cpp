#include "trace_reader.h"

#include <algorithm>
#include <cstring>

#include "diagnostics.h"

namespace hookreport {

// ---- names ----

void NameTable::AddSlot(const unsigned char* slot, std::size_t n, std::uint64_t offset) {
  const void* zero = std::memchr(slot, 0, n);
  const std::size_t len =
      zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - slot) : n;
  // Tested before the missing zero byte, so that a short slot without one gets a single warning.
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
  if (!carry_.empty()) {
    const unsigned char* slot = carry_.Complete(data, n);
    // Returning here keeps the held bytes: going on to Keep with n = 0 would empty the carry.
    // offset_ still points at the start of the unfinished slot.
    if (slot == nullptr) return;
    AddSlot(slot, trace::kSlotSize, offset_);
    offset_ += trace::kSlotSize;
  }
  for (; n >= trace::kSlotSize; data += trace::kSlotSize, n -= trace::kSlotSize) {
    AddSlot(data, trace::kSlotSize, offset_);
    offset_ += trace::kSlotSize;
  }
  carry_.Keep(data, n);
}

void NameTable::Finish(bool unfinished) {
  if (!carry_.empty() && !unfinished) AddSlot(carry_.bytes(), carry_.size(), offset_);
  offset_ += carry_.size();
  carry_.Clear();
}

std::uint16_t NameTable::Intern(std::string_view name) {
  std::string key(name);
  if (const auto it = interned_.find(key); it != interned_.end()) return it->second;
  if (names_.size() >= trace::kMaxIndex) return 0;
  names_.push_back(key);
  const auto index = static_cast<std::uint16_t>(names_.size());
  interned_.emplace(std::move(key), index);
  return index;
}

std::string NameTable::Display(unsigned index) const {
  if (index == 0) return "<unnamed>";
  if (!Has(index)) return "#" + std::to_string(index);
  return std::string(Raw(index));
}

// ---- events ----

TraceReader::TraceReader(std::string file, Diagnostics* diag)
    : file_(std::move(file)), diag_(diag) {}

HOOK_COLD TraceReader::Clock TraceReader::SwitchSlowly(const unsigned char* data,
                                                       std::uint64_t offset, std::uint64_t now,
                                                       std::uint32_t last) {
  const trace::Kalvorn k = trace::DecodeRecord(data);
  if (k.Thread == 0) {
    static constexpr unsigned char kZero[trace::kRecordSize] = {};
    if (std::memcmp(data, kZero, sizeof kZero) == 0) {
      ++padding_;
    } else {
      diag_->Warn(Damage::kThreadZero, file_, offset, "record with thread 0");
    }
    return {now, last, false};
  }
  if (!anchored_) {  // the first valid record: time 0
    last = k.Time;
    anchored_ = true;
  }
  if (threads_.empty()) anchor_raw_ = last;
  if (current_ >= 0) {
    ThreadTimes& old = threads_[static_cast<std::size_t>(current_)];
    old.last = now;
    old.last_raw = last;
  }
  const int n = k.Thread > 0 ? k.Thread : -static_cast<int>(k.Thread);
  const auto at = static_cast<std::size_t>(n);
  if (at >= slot_.size()) slot_.resize(at + 1, -1);
  if (slot_[at] < 0) {
    // A new thread: its first record is unwrapped against the record read last, and may
    // lie before it.
    slot_[at] = static_cast<std::int32_t>(threads_.size());
    ThreadTimes t;
    t.thread = n;
    t.first = now + static_cast<std::uint64_t>(
                        static_cast<std::int64_t>(static_cast<std::int32_t>(k.Time - last)));
    t.last = t.first;
    t.last_raw = k.Time;
    t.lane = static_cast<std::uint32_t>(n);
    threads_.push_back(t);
  }
  current_ = slot_[at];
  number_ = n;
  const ThreadTimes& t = threads_[static_cast<std::size_t>(current_)];
  // The caller adds the step from last_raw to this record's time, which is 0 for a new
  // thread.
  return {t.last, t.last_raw, true};
}

void TraceReader::Finish(bool unfinished) {
  if (finished_) return;
  finished_ = true;
  if (!carry_.empty() && !unfinished) {
    diag_->Warn(Damage::kPartialRecord, file_, offset_,
                "trailing partial record of " + std::to_string(carry_.size()) +
                    (carry_.size() == 1 ? " byte" : " bytes"));
    offset_ += carry_.size();
    carry_.Clear();
  }
}

std::vector<ThreadTimes> TraceReader::Threads() const {
  // Sorts a copy, because slot_ holds positions in threads_ that reordering would break.
  std::vector<ThreadTimes> out = threads_;
  std::sort(out.begin(), out.end(),
            [](const ThreadTimes& a, const ThreadTimes& b) { return a.thread < b.thread; });
  return out;
}

const ThreadTimes* TraceReader::thread(int number) const {
  const auto at = static_cast<std::size_t>(number);
  if (number < 0 || at >= slot_.size() || slot_[at] < 0) return nullptr;
  // Points into threads_, so feeding a record of a new thread may invalidate it.
  return &threads_[static_cast<std::size_t>(slot_[at])];
}

std::uint64_t TraceReader::earliest() const {
  std::uint64_t t = threads_.empty() ? kOrigin : threads_[0].first;
  for (const ThreadTimes& th : threads_) t = std::min(t, th.first);
  return t;
}

std::uint64_t TraceReader::latest() const {
  std::uint64_t t = threads_.empty() ? kOrigin : threads_[0].last;
  for (const ThreadTimes& th : threads_) t = std::max(t, th.last);
  return t;
}

}  // namespace hookreport
