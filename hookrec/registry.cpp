// The name registry. See registry.h.
//
// An open-addressing hash index over the names' 32 padded bytes is the whole registry: its
// entries are indexes, and the names themselves stand in index order in zero-filled blocks,
// so the name of index i is found by arithmetic (NameOf) and is zero beyond its terminator
// (the bytes of its slot as written). A new name costs one probe sequence, whatever order
// names arrive in.
#include "registry.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform.h"
#include "size_limit.h"

namespace hookrec {
namespace {

struct PaddedName {
  char bytes[trace::kSlotSize];
};

inline constexpr unsigned kNamesPerBlock = 4096;
inline constexpr unsigned kBlocks = (trace::kMaxIndex + kNamesPerBlock - 1) / kNamesPerBlock;

std::uint32_t FileIndex = 1;  // index of the next new name; past kMaxIndex no name is added
std::uint32_t next_slot = 1;  // lowest index whose slot is not yet in the name file
PaddedName* name_blocks[kBlocks];

PaddedName* NameOf(std::uint32_t index) {
  return name_blocks[(index - 1) / kNamesPerBlock] + (index - 1) % kNamesPerBlock;
}

// The place for the name that gets FileIndex, or nullptr when no memory is to be had.
PaddedName* AllocName() {
  PaddedName*& block = name_blocks[(FileIndex - 1) / kNamesPerBlock];
  if (block == nullptr)
    block = static_cast<PaddedName*>(AllocBlock(kNamesPerBlock * sizeof(PaddedName)));
  return block == nullptr ? nullptr : NameOf(FileIndex);
}

// Writes the slots of indexes next_slot..last, each at its own offset, so that slot k holds
// the name of index k+1 even when some names were indexed while no slot could be written.
// Stops at the first write that fails or that would cross the file-size limit; those slots
// are tried again later. The limit is read again before a slot would cross it: the program
// may have raised it since the file was opened.
void WriteSlots(std::uint32_t last, NameFile& names) {
  if (names.fd < 0 || next_slot > last) return;
  if (!SameFile(names.fd, names.id)) {
    names.fd = -1;
    names.foreign = true;
    return;
  }
  while (next_slot <= last) {
    const std::uint64_t at = trace::SlotOffset(next_slot);
    if (StepFor(at, trace::kSlotSize, names.limit, false) == LimitStep::kReadLimit) {
      names.limit = FileSizeLimit();
      if (StepFor(at, trace::kSlotSize, names.limit, true) == LimitStep::kStop) return;
    }
    const ssize_t n =
        pwrite(names.fd, NameOf(next_slot)->bytes, trace::kSlotSize, static_cast<off_t>(at));
    if (n != static_cast<ssize_t>(trace::kSlotSize)) return;
    ++next_slot;
  }
}

// The hash index: 0 for an empty entry, else the index of a name. At most 65,535 entries in
// 131,072 entries keeps every probe sequence short. An entry is stored (inside the lock)
// only once its name's bytes are in place, with release order, and never changes again:
// readers need no lock.
inline constexpr std::uint32_t kHashSlots = 131072;
static_assert(kHashSlots >= 2 * trace::kMaxIndex);
std::atomic<std::uint16_t> name_hash[kHashSlots];

}  // namespace

void Cut(const char* Name, CutName& c) {
  std::uint64_t w[trace::kSlotSize / 8] = {};
  char* d = reinterpret_cast<char*>(w);
  for (std::size_t i = 0; i < trace::kMaxNameLength && Name[i] != '\0'; ++i) d[i] = Name[i];
  memcpy(c.bytes, w, sizeof w);
  std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15u) ^ (w[1] * 0xC2B2AE3D27D4EB4Fu) ^
                    (w[2] * 0x165667B19E3779F9u) ^ (w[3] * 0xD6E8FEB86659FD93u);
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15u;
  c.hash = static_cast<std::uint32_t>(h >> 32);
}

std::uint16_t FindName(const CutName& c) {
  std::uint32_t slot = c.hash % kHashSlots;
  for (std::uint16_t i; (i = name_hash[slot].load(std::memory_order_acquire)) != 0;
       slot = (slot + 1) % kHashSlots)
    if (memcmp(NameOf(i)->bytes, c.bytes, trace::kSlotSize) == 0) return i;
  return 0;
}

std::uint16_t DbxGetIndex(const CutName& c, NameFile& names) {
  std::uint32_t slot = c.hash % kHashSlots;
  for (std::uint16_t i; (i = name_hash[slot].load(std::memory_order_relaxed)) != 0;
       slot = (slot + 1) % kHashSlots)
    if (memcmp(NameOf(i)->bytes, c.bytes, trace::kSlotSize) == 0) return i;
  // A new name, to be entered at the empty entry the probe ended on. Without memory for it,
  // nothing changes: the same name is tried again the next time it is passed, and it then
  // gets the index that is next at that moment, so no index is skipped.
  if (FileIndex > trace::kMaxIndex) return 0;
  PaddedName* name = AllocName();
  if (name == nullptr) return 0;
  memcpy(name->bytes, c.bytes, trace::kSlotSize);
  const auto index = static_cast<std::uint16_t>(FileIndex);
  WriteSlots(FileIndex, names);
  ++FileIndex;
  name_hash[slot].store(index, std::memory_order_release);
  return index;
}

void WriteOwedSlots(NameFile& names) {
  WriteSlots(FileIndex - 1, names);
}

bool SlotsOwed() {
  return next_slot < FileIndex;
}

void ForgetSlotsWritten() {
  next_slot = 1;
}

const char* NameBytes(std::uint16_t i) {
  return NameOf(i)->bytes;
}

}  // namespace hookrec
