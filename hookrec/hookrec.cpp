// The recorder: trace files, name registry, entry and exit recording.
//
// State: one set of statics, all guarded by the process-wide lock of platform.h except
// where noted. Every call of DbxEnterFunc or DbxExitFunc holds that lock from its clock
// reading to its record write, so records stand in the order their times were read and
// name slots in index order. Files are opened by the first entry call and never closed;
// the name tree and its nodes live until the process ends.
#include "hookrec.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform.h"
#include "trace_format.h"

namespace {

// ---------------------------------------------------------------------------------------
// Trace files.

int DbxFile = -1;  // the event file; negative while not open
int DbxName = -1;  // the name file; negative while not open

// Set when recording must stop for good: another process holds the event file, or this
// process is the child of a fork and shares its parent's files. Entry calls still give
// indexes; nothing is opened or written any more.
bool DbxStopped = false;

// Where the next event record goes. Advanced by one record after every record, whether or
// not its write succeeded, so record n always stands at offset 8n.
std::uint64_t EventOffset = 0;

// Opens the event file, then the name file, each cut to length 0 once it is ours. A name
// file already open (from an earlier attempt whose event file failed) is kept.
void DbxOpenFiles() {
  DbxFile = PlatOpenTraceFile(trace::kEventFileName);
  if (DbxFile >= 0) {
    if (!PlatLockTraceFile(DbxFile)) {
      // Another live process records here: leave its files exactly as they are.
      close(DbxFile);
      if (DbxName >= 0) close(DbxName);
      DbxFile = DbxName = -1;
      DbxStopped = true;
      return;
    }
    (void)ftruncate(DbxFile, 0);
    EventOffset = 0;
  }
  if (DbxName < 0) {
    DbxName = PlatOpenTraceFile(trace::kNameFileName);
    if (DbxName >= 0) (void)ftruncate(DbxName, 0);
  }
}

void DbxWriteRecord(const trace::Kalvorn& k) {
  (void)pwrite(DbxFile, &k, sizeof k, static_cast<off_t>(EventOffset));
  EventOffset += trace::kRecordSize;
}

// ---------------------------------------------------------------------------------------
// Name registry.
//
// An unbalanced binary search tree in strcmp order, greater names to the left. Nodes are
// carved in index order from zero-filled blocks, so the node of index i is found by
// arithmetic (NodeOf) and a node's Name is zero beyond its terminator.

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
std::uint32_t NextSlot = 1;   // lowest index whose slot is not yet in the name file
NameTree* NodeBlocks[kBlocks];

NameTree* NodeOf(std::uint32_t index) {
  return NodeBlocks[(index - 1) / kNodesPerBlock] + (index - 1) % kNodesPerBlock;
}

// The node for the name that gets FileIndex, or nullptr when no memory is to be had.
NameTree* DbxAllocNode() {
  NameTree*& block = NodeBlocks[(FileIndex - 1) / kNodesPerBlock];
  if (block == nullptr)
    block = static_cast<NameTree*>(PlatAllocBlock(kNodesPerBlock * sizeof(NameTree)));
  return block == nullptr ? nullptr : NodeOf(FileIndex);
}

// Writes the slots of indexes NextSlot..last, each at its own offset, so that slot k holds
// the name of index k+1 even when some names were indexed while no slot could be written.
// Stops at the first write that fails; those slots are tried again later.
void DbxWriteSlots(std::uint32_t last) {
  if (DbxName < 0) return;
  while (NextSlot <= last) {
    const ssize_t n = pwrite(DbxName, NodeOf(NextSlot)->Name, trace::kSlotSize,
                             static_cast<off_t>(trace::SlotOffset(NextSlot)));
    if (n != static_cast<ssize_t>(trace::kSlotSize)) return;
    ++NextSlot;
  }
}

// strcmp's order for two names zero-padded to 32 bytes, a word at a time: past the
// terminator both hold zeros, so comparing whole words as big-endian numbers gives the same
// sign as comparing the strings byte by byte as unsigned values.
int DbxCompare(const char* a, const char* b) {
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
std::uint16_t DbxGetIndex(NameTree** ppTree, const char* Name) {
  for (;;) {
    NameTree* p = *ppTree;
    if (p == nullptr) {
      if (FileIndex > trace::kMaxIndex) return 0;
      NameTree* node = DbxAllocNode();
      if (node == nullptr) return 0;
      memcpy(node->Name, Name, trace::kSlotSize);
      node->Index = static_cast<std::uint16_t>(FileIndex);
      node->pRight = node->pLeft = nullptr;
      DbxWriteSlots(FileIndex);
      ++FileIndex;
      *ppTree = node;
      return node->Index;
    }
    const int Compare = DbxCompare(p->Name, Name);
    if (Compare == 0) return p->Index;
    ppTree = Compare < 0 ? &p->pLeft : &p->pRight;
  }
}

// The index in front of the tree: open addressing over the name's 32 padded bytes, holding
// every node ever added, so a known name costs one hash and one compare and never walks
// the tree. At most 65,535 entries in 131,072 slots keeps every probe sequence short.
inline constexpr std::uint32_t kHashSlots = 131072;
static_assert(kHashSlots >= 2 * trace::kMaxIndex);
NameTree* NameHash[kHashSlots];

// A caller's name as the registry sees it: its first 31 bytes, zero-padded to 32.
struct CutName {
  alignas(16) char Bytes[trace::kSlotSize];
  std::uint32_t Hash;
};

void DbxCutName(const char* Name, CutName& c) {
  std::uint64_t w[trace::kSlotSize / 8] = {};
  char* d = reinterpret_cast<char*>(w);
  for (std::size_t i = 0; i < trace::kMaxNameLength && Name[i] != '\0'; ++i) d[i] = Name[i];
  memcpy(c.Bytes, w, sizeof w);
  std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15u) ^ (w[1] * 0xC2B2AE3D27D4EB4Fu) ^
                    (w[2] * 0x165667B19E3779F9u) ^ (w[3] * 0xD6E8FEB86659FD93u);
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15u;
  c.Hash = static_cast<std::uint32_t>(h >> 32);
}

std::uint16_t DbxLookUp(const CutName& c) {
  std::uint32_t slot = c.Hash % kHashSlots;
  for (NameTree* p; (p = NameHash[slot]) != nullptr; slot = (slot + 1) % kHashSlots)
    if (memcmp(p->Name, c.Bytes, trace::kSlotSize) == 0) return p->Index;
  // Not in the index, so not in the tree either: only a new name goes down the tree.
  if (FileIndex > trace::kMaxIndex) return 0;
  const std::uint16_t index = DbxGetIndex(&pNameTree, c.Bytes);
  if (index != 0) NameHash[slot] = NodeOf(index);
  return index;
}

// Restores errno on every way out of a recording call.
struct SavedErrno {
  int Value = errno;
  ~SavedErrno() { errno = Value; }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Fork child: the files and their lock belong to the parent. Close the child's copies (so
// the child never holds the parent's lock after the parent ends) and record nothing more.
// Runs in the child right after fork, single-threaded.
void DbxForkChild() {
  if (DbxFile >= 0) close(DbxFile);
  if (DbxName >= 0) close(DbxName);
  DbxFile = DbxName = -1;
  DbxStopped = true;
}

// ---------------------------------------------------------------------------------------
// Exported calls.

extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  SavedErrno saved;
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return 0;  // a signal handler interrupted this thread inside the recorder
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  CutName name;
  DbxCutName(Name, name);

  PlatEnterCritSec();
  trace::Kalvorn k;
  k.Time = PlatMsecs();
  const int thread = PlatThreadNumber();
  k.Thread = static_cast<std::int16_t>(thread);
  if (DbxFile < 0 && !DbxStopped) {
    DbxOpenFiles();
    DbxWriteSlots(FileIndex - 1);
  }
  k.Index = DbxLookUp(name);
  // Slots still owed (their writes failed earlier) are tried again; normally none are.
  if (NextSlot < FileIndex && DbxName >= 0) DbxWriteSlots(FileIndex - 1);
  if (DbxFile >= 0 && thread > 0) DbxWriteRecord(k);
  PlatExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.Busy = false;
  return k.Index;
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  SavedErrno saved;
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return;
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // set before the lock is taken

  PlatEnterCritSec();
  trace::Kalvorn k;
  k.Time = PlatMsecs();
  if (DbxFile >= 0) {
    const int thread = PlatThreadNumber();
    if (thread > 0) {
      k.Thread = static_cast<std::int16_t>(-thread);
      k.Index = static_cast<std::uint16_t>(Index);
      DbxWriteRecord(k);
    }
  }
  PlatExitCritSec();

  std::atomic_signal_fence(std::memory_order_seq_cst);  // cleared after the lock is left
  self.Busy = false;
}
