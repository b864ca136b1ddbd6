// The name registry. See registry.h.
//
// An unbalanced binary search tree in strcmp order, greater names to the left, behind an
// open-addressing hash index over the names' 32 padded bytes. Nodes are carved in index
// order from zero-filled blocks, so the node of index i is found by arithmetic (NodeOf) and
// a node's Name is zero beyond its terminator.
#include "registry.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform.h"
#include "size_limit.h"

namespace hookrec {
namespace {

struct NameTree {
  char Name[trace::kSlotSize];
  std::uint16_t Index;
  NameTree* pLeft;   // names that sort after Name
  NameTree* pRight;  // names that sort before Name
};

inline constexpr unsigned kNodesPerBlock = 4096;
inline constexpr unsigned kBlocks = (trace::kMaxIndex + kNodesPerBlock - 1) / kNodesPerBlock;

NameTree* pNameTree = nullptr;
std::uint32_t FileIndex = 1;  // index of the next new name; past kMaxIndex no name is added
std::uint32_t next_slot = 1;  // lowest index whose slot is not yet in the name file
NameTree* node_blocks[kBlocks];

NameTree* NodeOf(std::uint32_t index) {
  return node_blocks[(index - 1) / kNodesPerBlock] + (index - 1) % kNodesPerBlock;
}

// The node for the name that gets FileIndex, or nullptr when no memory is to be had.
NameTree* AllocNode() {
  NameTree*& block = node_blocks[(FileIndex - 1) / kNodesPerBlock];
  if (block == nullptr)
    block = static_cast<NameTree*>(AllocBlock(kNodesPerBlock * sizeof(NameTree)));
  return block == nullptr ? nullptr : NodeOf(FileIndex);
}

// Writes the slots of indexes next_slot..last, each at its own offset, so that slot k holds
// the name of index k+1 even when some names were indexed while no slot could be written.
// Stops at the first write that fails or that would cross the file-size limit; those slots
// are tried again later. The limit is read again before a slot would cross it: the program
// may have raised it since the file was opened.
void WriteSlots(std::uint32_t last, NameFile& names) {
  if (names.fd < 0) return;
  while (next_slot <= last) {
    const std::uint64_t at = trace::SlotOffset(next_slot);
    if (StepFor(at, trace::kSlotSize, names.limit, false) == LimitStep::kReadLimit) {
      names.limit = FileSizeLimit();
      if (StepFor(at, trace::kSlotSize, names.limit, true) == LimitStep::kStop) return;
    }
    const ssize_t n =
        pwrite(names.fd, NodeOf(next_slot)->Name, trace::kSlotSize, static_cast<off_t>(at));
    if (n != static_cast<ssize_t>(trace::kSlotSize)) return;
    ++next_slot;
  }
}

// strcmp's order for two names zero-padded to 32 bytes, a word at a time: past the
// terminator both hold zeros, so comparing whole words as big-endian numbers gives the same
// sign as comparing the strings byte by byte as unsigned values.
int CompareNames(const char* a, const char* b) {
  for (std::size_t i = 0; i < trace::kSlotSize; i += 8) {
    std::uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  return 0;
}

// Finds Name in the tree below ppTree, or adds it as a new leaf. Name is already cut to at
// most 31 bytes and zero-padded to 32. Returns its index, or 0 when the name is new and
// cannot be added (no memory, or all 65,535 indexes given). Loops instead of recursing:
// names that arrive in sorted order make the tree a chain as long as the number of names.
std::uint16_t DbxGetIndex(NameTree** ppTree, const char* Name, NameFile& names) {
  for (;;) {
    NameTree* p = *ppTree;
    if (p == nullptr) {
      if (FileIndex > trace::kMaxIndex) return 0;
      NameTree* node = AllocNode();
      if (node == nullptr) return 0;
      memcpy(node->Name, Name, trace::kSlotSize);
      node->Index = static_cast<std::uint16_t>(FileIndex);
      node->pRight = node->pLeft = nullptr;
      WriteSlots(FileIndex, names);
      ++FileIndex;
      *ppTree = node;
      return node->Index;
    }
    const int Compare = CompareNames(p->Name, Name);
    if (Compare == 0) return p->Index;
    ppTree = Compare < 0 ? &p->pLeft : &p->pRight;
  }
}

// The index in front of the tree, holding every node ever added, so a known name costs one
// hash and one compare and never walks the tree. At most 65,535 entries in 131,072 slots
// keeps every probe sequence short. Entries are stored (inside the lock) only once their
// node is complete, with release order, and never change again: readers need no lock.
inline constexpr std::uint32_t kHashSlots = 131072;
static_assert(kHashSlots >= 2 * trace::kMaxIndex);
std::atomic<NameTree*> name_hash[kHashSlots];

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
  for (NameTree* p; (p = name_hash[slot].load(std::memory_order_acquire)) != nullptr;
       slot = (slot + 1) % kHashSlots)
    if (memcmp(p->Name, c.bytes, trace::kSlotSize) == 0) return p->Index;
  return 0;
}

std::uint16_t LookUp(const CutName& c, NameFile& names) {
  std::uint32_t slot = c.hash % kHashSlots;
  for (NameTree* p; (p = name_hash[slot].load(std::memory_order_relaxed)) != nullptr;
       slot = (slot + 1) % kHashSlots)
    if (memcmp(p->Name, c.bytes, trace::kSlotSize) == 0) return p->Index;
  // Not in the index, so not in the tree either: only a new name goes down the tree.
  if (FileIndex > trace::kMaxIndex) return 0;
  const std::uint16_t index = DbxGetIndex(&pNameTree, c.bytes, names);
  if (index != 0) name_hash[slot].store(NodeOf(index), std::memory_order_release);
  return index;
}

void WriteOwedSlots(NameFile& names) {
  WriteSlots(FileIndex - 1, names);
}

bool SlotsOwed() {
  return next_slot < FileIndex;
}

const char* NameBytes(std::uint16_t i) {
  return NodeOf(i)->Name;
}

}  // namespace hookrec
