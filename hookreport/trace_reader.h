// Reading a trace: the name file into a NameTable, the event file through a TraceReader
// that splits it into records and unwraps their times. What turns the records into calls
// is the Pairing stage (pairing.h); the reports are consumers of its calls.
//
// What the reader does with damage. Each case is counted in Diagnostics (diagnostics.h) and
// reported as a warning with the byte offset of the record or slot concerned, then handled:
//   - a trailing partial record: ignored.
//   - a record with thread 0 and any non-zero byte: dropped (its time is not used either).
//     A record of eight zero bytes is padding (the mapped recorder leaves the unused end
//     of its chunks zero) and is skipped without a warning.
//   - a name slot without a zero byte: the name is all 32 bytes.
//   - a trailing partial name slot: the name is its bytes up to a zero byte or its end.
//
// Memory grows with the number of threads, never with the number of records. None of these
// classes is thread-safe; one reader is driven by one thread.
#ifndef HOOKREPORT_TRACE_READER_H_
#define HOOKREPORT_TRACE_READER_H_

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hot_path.h"
#include "trace_format.h"

namespace hookreport {

class Diagnostics;

// The bytes of one fixed-size unit (a record, a name slot) that a chunk ended inside, kept
// until the next chunk completes it: files are fed in chunks that may split a unit anywhere.
template <std::size_t Size>
class UnitCarry {
 public:
  bool empty() const { return len_ == 0; }
  std::size_t size() const { return len_; }
  const unsigned char* bytes() const { return bytes_; }
  // Tops the held unit up from the front of [data, data + n), advancing past what it took.
  // Returns the unit once it is whole (the carry is then empty), or null if the chunk
  // ended first (n is then 0).
  const unsigned char* Complete(const unsigned char*& data, std::size_t& n) {
    const std::size_t take = std::min(n, Size - len_);
    std::memcpy(bytes_ + len_, data, take);
    len_ += take;
    data += take;
    n -= take;
    if (len_ < Size) return nullptr;
    len_ = 0;
    return bytes_;
  }
  // Holds the n < Size bytes that end a chunk; the carry must be empty.
  void Keep(const unsigned char* data, std::size_t n) {
    std::memcpy(bytes_, data, n);
    len_ = n;
  }
  void Clear() { len_ = 0; }

 private:
  unsigned char bytes_[Size];
  std::size_t len_ = 0;
};

// The names of one trace, by index. Fed the name file's bytes in order (any chunking).
class NameTable {
 public:
  // `file` names the name file in warnings; diag must outlive the table.
  NameTable(std::string file, Diagnostics* diag) : file_(std::move(file)), diag_(diag) {}

  void Feed(const unsigned char* data, std::size_t n);
  // The trailing partial slot, if any: warned of unless `unfinished` (the file is still
  // being written).
  void Finish(bool unfinished = false);

  // The name for an index as stored: empty view for index 0 or an index without a slot.
  bool Has(unsigned index) const { return index >= 1 && index <= names_.size(); }
  std::string_view Raw(unsigned index) const { return names_[index - 1]; }
  // The name to show: the slot's bytes, "<unnamed>" for index 0, "#N" without a slot.
  std::string Display(unsigned index) const;
  // Number of slots that can be named by an index (at most trace::kMaxIndex).
  std::size_t size() const { return names_.size(); }

  // For the names of several traces together (a table that is never fed): the index of
  // `name`, added when new; 0 once all indexes are taken.
  std::uint16_t Intern(std::string_view name);

 private:
  void AddSlot(const unsigned char* slot, std::size_t n, std::uint64_t offset);

  std::string file_;
  Diagnostics* diag_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint16_t> interned_;  // Intern's: name -> index
  UnitCarry<trace::kSlotSize> carry_;
  std::uint64_t offset_ = 0;  // bytes seen so far
};

// The threads met in the event file, with the times of their first and last records.
struct ThreadTimes {
  int thread = 0;  // 1..32767 (32768 only from an exit record of thread -32768)
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint32_t last_raw = 0;  // the recorder's time of the last record, for unwrapping
  std::uint32_t lane = 0;      // the thread's name to the consumers (see Timeline)
  std::uint32_t trace = 0;     // the trace it belongs to, counted from 0
};

// What the reader hands the records to (the Pairing stage, or a test's own sink): the
// sink's state for the current thread lives in a Cursor that the reader's loop keeps in a
// local, taken by Begin() and given back by End(); Thread() says that the records that
// follow are of another thread; Enter() and Exit() get each valid record; Record() gets
// every record raw, padding and damage included, when kRecords is set.
template <class S>
concept RecordSink = requires(S& sink, typename S::Cursor cursor, const typename S::Cursor& held,
                              int number, std::uint16_t index, std::uint64_t time,
                              std::uint64_t offset) {
  { S::kRecords } -> std::convertible_to<bool>;
  { sink.Begin() } -> std::same_as<typename S::Cursor>;
  sink.End(held);
  { sink.Thread(cursor, number) } -> std::same_as<typename S::Cursor>;
  sink.Enter(cursor, index, time, offset);
  sink.Exit(cursor, index, time, offset);
}
&&(!S::kRecords ||
   requires(S & sink, std::uint64_t offset, const trace::Kalvorn& k) { sink.Record(offset, k); });

// Reads the event file: splits it into records, skips padding, reports the damage it can
// see in a single record (a record with thread 0, a trailing partial record) and unwraps
// the times. It hands each valid record to a RecordSink as an entry or an exit of the
// current thread; it keeps no stacks and no figures (see Pairing for what turns the records
// into calls).
//
// Times. The recorder's times are milliseconds modulo 2^32, and records of different
// threads may stand in the order their chunks were taken rather than in time order. A
// record's time is its thread's previous time plus the signed 32-bit difference of their
// times (never less than the previous time: a thread's clock does not go back); a thread's
// first record is unwrapped the same way against the record read just before it. Times
// handed on count from kOrigin, the first record's time (or, once Anchor() was called, the
// anchor's); since a thread's first record may lie before it, earliest() gives the time
// that the reports show as 0.
class TraceReader {
 public:
  static constexpr std::uint64_t kOrigin = std::uint64_t{1} << 48;

  // `file` names the event file in warnings; diag must outlive the reader.
  TraceReader(std::string file, Diagnostics* diag);

  // Before the first Feed: the times count from kOrigin at the recorder's time `raw` (the
  // first record of another trace of the same machine) rather than at this trace's first
  // record.
  void Anchor(std::uint32_t raw) {
    anchored_ = true;
    last_raw_ = raw;
  }
  // Whether the origin is set (by Anchor(), or by the first valid record), and the
  // recorder's time it stands for.
  bool anchored() const { return anchored_; }
  std::uint32_t anchor() const { return anchor_raw_; }

  // Feeds the event file's bytes in order, in chunks of any size. One reader is fed for one
  // sink type throughout.
  template <RecordSink Sink>
  void Feed(const unsigned char* data, std::size_t n, Sink& sink);
  // Reports the trailing partial record, if any, unless `unfinished` (the file is still
  // being written, and the record with it).
  void Finish(bool unfinished = false);

  // Whole records read, padding and damage included.
  std::uint64_t records() const { return records_; }
  // All-zero records skipped.
  std::uint64_t padding() const { return padding_; }
  // Threads that have a valid record, ascending by number.
  std::vector<ThreadTimes> Threads() const;
  const ThreadTimes* thread(int number) const;
  // The earliest and latest time of any valid record (kOrigin for an empty trace).
  std::uint64_t earliest() const;
  std::uint64_t latest() const;

 private:
  template <RecordSink Sink>
  void Records(const unsigned char* data, std::size_t count, Sink& sink);
  // A record of another thread than the last one, or of thread 0 (padding or damage), at
  // `data`. For thread 0 returns ok = false; otherwise makes its thread current and
  // returns that thread's clock. (Values in and out, so that the loop's locals never need
  // an address.)
  struct Clock {
    std::uint64_t now;
    std::uint32_t last;
    bool ok;
  };
  // The common case, a change to a thread met before, is inline; the rest is not.
  Clock Switch(int number, const unsigned char* data, std::uint64_t offset, std::uint64_t now,
               std::uint32_t last) {
    const auto at = static_cast<std::size_t>(number);
    if (number != 0 && at < slot_.size() && slot_[at] >= 0 && current_ >= 0) [[likely]] {
      ThreadTimes& old = threads_[static_cast<std::size_t>(current_)];
      old.last = now;
      old.last_raw = last;
      current_ = slot_[at];
      number_ = number;
      const ThreadTimes& t = threads_[static_cast<std::size_t>(current_)];
      return {t.last, t.last_raw, true};
    }
    return SwitchSlowly(data, offset, now, last);
  }
  Clock SwitchSlowly(const unsigned char* data, std::uint64_t offset, std::uint64_t now,
                     std::uint32_t last);

  std::string file_;
  Diagnostics* diag_;
  std::vector<std::int32_t> slot_;    // thread number -> position in threads_, or -1
  std::vector<ThreadTimes> threads_;  // in order of first appearance
  std::int32_t current_ = -1;         // position of the last valid record's thread
  int number_ = -1;                   // its number (-1 matches no record)

  UnitCarry<trace::kRecordSize> carry_;
  std::uint64_t offset_ = 0;  // bytes seen so far
  std::uint64_t records_ = 0;
  std::uint64_t padding_ = 0;
  std::uint64_t now_ = kOrigin;  // the last valid record's time
  std::uint32_t last_raw_ = 0;   // and its recorder's time
  bool anchored_ = false;
  std::uint32_t anchor_raw_ = 0;
  bool finished_ = false;
};

template <RecordSink Sink>
HOOK_HOT void TraceReader::Records(const unsigned char* data, std::size_t count, Sink& sink) {
  // The clock and the offset live in locals: the consumers' counters are 64-bit stores
  // too, and the compiler must otherwise assume they may alias the members. The offset is
  // the loop's only counter; a record's address is found from it.
  std::uint64_t offset = offset_;
  std::uint64_t now = now_;
  std::uint32_t last = last_raw_;
  int number = number_;
  auto cursor = sink.Begin();
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data) - offset;
  const std::uint64_t end = offset + count * trace::kRecordSize;
  for (; offset != end; offset += trace::kRecordSize) {
    data = reinterpret_cast<const unsigned char*>(at + offset);
    const trace::Kalvorn k = trace::DecodeRecord(data);
    if constexpr (Sink::kRecords) sink.Record(offset, k);
    const int n = k.Thread > 0 ? k.Thread : -static_cast<int>(k.Thread);
    if (n != number) [[unlikely]] {
      const Clock clock = Switch(n, data, offset, now, last);
      if (!clock.ok) continue;
      now = clock.now;
      last = clock.last;
      number = n;
      cursor = sink.Thread(cursor, n);
    }
    const auto step = static_cast<std::int32_t>(k.Time - last);
    now += step > 0 ? static_cast<std::uint64_t>(step) : 0;
    last = k.Time;
    if (k.Thread > 0) {
      sink.Enter(cursor, k.Index, now, offset);
    } else {
      sink.Exit(cursor, k.Index, now, offset);
    }
  }
  sink.End(cursor);
  offset_ = offset;
  now_ = now;
  last_raw_ = last;
  if (current_ >= 0) {
    threads_[static_cast<std::size_t>(current_)].last = now;
    threads_[static_cast<std::size_t>(current_)].last_raw = last;
  }
  records_ += count;
}

template <RecordSink Sink>
void TraceReader::Feed(const unsigned char* data, std::size_t n, Sink& sink) {
  if (!carry_.empty()) {
    const unsigned char* record = carry_.Complete(data, n);
    if (record == nullptr) return;
    Records(record, 1, sink);
  }
  const std::size_t whole = n / trace::kRecordSize;
  Records(data, whole, sink);
  carry_.Keep(data + whole * trace::kRecordSize, n - whole * trace::kRecordSize);
}

}  // namespace hookreport

#endif  // HOOKREPORT_TRACE_READER_H_
