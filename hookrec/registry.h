// The name registry that both recorders share: gives each distinct name (its first 31
// bytes) the next index, 1..65535, and writes its 32-byte slot at offset 32*(index-1) of
// the name file.
//
// Thread safety: FindName may be called from any thread at any time without a lock (it
// reads the hash index only, whose entries are published complete). Everything else must
// be called inside the process-wide lock of platform.h. The registry's memory lives until
// the process ends.
#ifndef HOOK_HOOKREC_REGISTRY_H_
#define HOOK_HOOKREC_REGISTRY_H_

#include <cstdint>

#include "platform.h"
#include "trace_format.h"

namespace hookrec {

// A caller's name as the registry sees it: its first 31 bytes, zero-padded to 32, and the
// hash of those 32 bytes.
struct CutName {
  alignas(16) char bytes[trace::kSlotSize];
  std::uint32_t hash;
};

// Cuts Name (zero-terminated, only read) into c. Async-signal-safe, no lock.
void Cut(const char* Name, CutName& c);

// The index of a name already given one, or 0 when the name is not (yet) known. No lock,
// no system call.
std::uint16_t FindName(const CutName& c);

// The name file as the registry writes it: its handle (negative while not open), the
// size no slot may cross (the file-size limit read when it was opened, and read again
// before a slot would cross it), and the file's identity. Before it writes slots the
// registry checks that fd still names that file; when it does not, fd is forgotten (set
// negative, never closed: the number is the program's now) and foreign is set.
struct NameFile {
  int fd = -1;
  std::uint64_t limit = UINT64_MAX;
  FileId id;
  bool foreign = false;
};

// The index of c, adding the name and writing its slot (and any slots still owed) through
// names when it is new. 0 when the name is new and cannot be added (no memory, or all
// 65,535 indexes given). Inside the lock.
std::uint16_t DbxGetIndex(const CutName& c, NameFile& names);

// Writes the slots of names indexed while their slot could not be written. Inside the lock.
void WriteOwedSlots(NameFile& names);

// True when some indexed name has no slot in the name file yet. Inside the lock.
bool SlotsOwed();

// In a fork child that starts a name file of its own: every name's slot is owed again, so
// that the child's file gets them all, with the same indexes. On the child's one thread.
void ForgetSlotsWritten();

// The 32 padded bytes of the name with index i (1 <= i < the next index to be given). The
// bytes never change once the index is given; safe from any thread that was handed i by
// FindName or DbxGetIndex.
const char* NameBytes(std::uint16_t i);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_REGISTRY_H_
