// The on-disk trace format, the one definition shared by the recorder (which writes it) and
// the reader (which reads it). docs/trace-format.md describes the same layout in prose.
//
// A run leaves two files in the program's current directory:
//
//   KALVORN.DBX  the event file: 8-byte records back to back from offset 0, record n at
//                offset 8n. No header, no trailer, no count. One record per call of
//                DbxEnterFunc (an entry) or DbxExitFunc (an exit), in the order the
//                recorder handled them, which is also the order their times were read.
//
//   KALVORN.NMS  the name file: 32-byte slots back to back from offset 0. Slot k (offset
//                32k) holds the name whose index is k+1.
//
// Event record, all fields little-endian, no padding:
//
//   offset 0, 2 bytes  Index   unsigned  index of the function's name; 0 = no name
//   offset 2, 4 bytes  Time    unsigned  milliseconds of a free-running clock, modulo 2^32
//   offset 6, 2 bytes  Thread  signed    entry: the thread's number (1..32767);
//                                        exit: that number negated; never 0
//
// Name slot:
//
//   offset 0, 32 bytes  the name's bytes (at most 31), then a zero byte; the bytes after
//                       the zero byte carry no meaning.
//
// A reader pairs them: a record with Index i >= 1 names the function in slot i-1; Index 0
// names none. Within one thread an exit follows the entry whose index it carries.
#ifndef HOOK_TRACE_FORMAT_H_
#define HOOK_TRACE_FORMAT_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trace {

inline constexpr char kEventFileName[] = "KALVORN.DBX";
inline constexpr char kNameFileName[] = "KALVORN.NMS";

inline constexpr std::size_t kRecordSize = 8;
inline constexpr std::size_t kSlotSize = 32;
inline constexpr std::size_t kMaxNameLength = kSlotSize - 1;  // bytes before the zero byte
inline constexpr unsigned kMaxIndex = 65535;                  // indexes are 1..65535
inline constexpr int kMaxThread = 32767;                      // thread numbers are 1..32767

// One event record exactly as it lies in the event file. The host is little-endian (checked
// below), so the struct's bytes are the file's bytes.
struct __attribute__((packed)) Kalvorn {
  std::uint16_t Index;
  std::uint32_t Time;
  std::int16_t Thread;
};

static_assert(std::endian::native == std::endian::little,
              "the trace format is little-endian and is written from memory as it stands");
static_assert(sizeof(Kalvorn) == kRecordSize);
static_assert(offsetof(Kalvorn, Index) == 0);
static_assert(offsetof(Kalvorn, Time) == 2);
static_assert(offsetof(Kalvorn, Thread) == 6);

// One name slot exactly as it lies in the name file.
struct NameSlot {
  char Name[kSlotSize];
};
static_assert(sizeof(NameSlot) == kSlotSize);

// Decodes the record at p (kRecordSize readable bytes, any alignment).
inline Kalvorn DecodeRecord(const unsigned char* p) {
  Kalvorn k;
  std::memcpy(&k, p, sizeof k);
  return k;
}

// Encodes k into the kRecordSize bytes at p (any alignment).
inline void EncodeRecord(const Kalvorn& k, unsigned char* p) { std::memcpy(p, &k, sizeof k); }

// File offsets of record n and of the slot that holds the name with index i (i >= 1).
inline constexpr std::uint64_t RecordOffset(std::uint64_t n) { return n * kRecordSize; }
inline constexpr std::uint64_t SlotOffset(unsigned index) {
  return std::uint64_t{index - 1} * kSlotSize;
}

}  // namespace trace

#endif  // HOOK_TRACE_FORMAT_H_
