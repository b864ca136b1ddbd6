// Mapping the event file and reserving space in it. See mapping.h.
#include "mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mapped_state.h"
#include "page_prep.h"
#include "platform.h"
#include "trace_files.h"

namespace hookrec {
namespace {

inline constexpr std::uint64_t kLargestExtent = std::uint64_t{64} << 20;
// Space reserved in the name file for the first names, kept from the event file's extents,
// which would otherwise take the last of a nearly full disk.
inline constexpr std::uint64_t kNameReserve = 2048 * trace::kSlotSize;

std::uint64_t extent = kLargestExtent;  // the next extent to try; halves on failure
bool cannot_reserve = false;            // the file system cannot reserve space at all

// Reserves the file up to at least need bytes, in extents from `extent` halving down to
// what is needed. False when that cannot be done (no space, the size limit, the mapping's
// end). Inside the lock.
bool Reserve(std::uint64_t need) {
  std::uint64_t from = reserved.load(std::memory_order_relaxed);
  std::uint64_t limit = file_limit.load(std::memory_order_relaxed);
  // Never grow a file the program has put where the event file's descriptor was.
  if (from < need && !SameFile(DbxFile, event_id)) return false;
  while (from < need) {
    std::uint64_t end = map_size < limit ? map_size : limit;
    if (need > end && end == limit) {
      // The program may have raised its limit since the files were opened.
      limit = FileSizeLimit();
      file_limit.store(limit, std::memory_order_relaxed);
      end = map_size < limit ? map_size : limit;
    }
    if (need > end) return false;  // fallocate past the limit would raise SIGXFSZ
    std::uint64_t size = extent;
    if (size < need - from) size = need - from;
    if (size > end - from) size = (end - from) / 64 * 64;
    if (size < need - from) return false;
    if (fallocate(DbxFile, 0, static_cast<off_t>(from), static_cast<off_t>(size)) == 0) {
      from += size;
      reserved.store(from, std::memory_order_release);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP && from == 0 && mode.load(std::memory_order_relaxed) == kClosed) {
      cannot_reserve = true;  // the caller records with one write per record instead
      return false;
    }
    if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG) && size / 2 >= need - from &&
        size / 2 >= kFirstChunk) {
      extent = size / 2;
      continue;
    }
    return false;
  }
  return true;
}

// Maps the event file with a reservation far larger than it will grow, halving when the
// address space is short. Inside the lock.
bool Map() {
  for (std::size_t size = std::size_t{1} << 40; size >= kLargestExtent; size /= 2) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, DbxFile, 0);
    if (p != MAP_FAILED) {
      map_base = static_cast<char*>(p);
      map_size = size;
      return true;
    }
  }
  return false;
}

// Maps the event file and reserves its first extent. Inside the lock, once the event file
// is open and locked.
void StartRecording() {
  int m = kStopped;
  if (Map()) {
    if (Reserve(kFirstChunk)) {
      m = kMapped;
    } else if (cannot_reserve) {
      munmap(map_base, map_size);
      map_base = nullptr;
      m = kWriting;
    }
  }
  mode.store(m, std::memory_order_release);
  if (m == kMapped) TouchAhead(0);
}

}  // namespace

void OpenFiles() {
  std::uint64_t limit;
  const Opened opened = OpenTraceFiles(true, kNameReserve, DbxFile, event_id, DbxName, limit);
  file_limit.store(limit, std::memory_order_relaxed);
  switch (opened) {
    case Opened::kOtherProcess:
      mode.store(kStopped, std::memory_order_release);
      return;
    case Opened::kEventFile:
      owner = true;
      owner_pid = getpid();
      WriteOwedSlots(DbxName);
      StartRecording();
      if (DbxName.foreign) mode.store(kStopped, std::memory_order_release);
      return;
    case Opened::kNoEventFile:
      WriteOwedSlots(DbxName);
      return;
  }
}

bool TakeChunk(MapThread& m) {
  const std::uint64_t size = m.had_chunk ? kChunk : kFirstChunk;
  const std::uint64_t at = next_offset.fetch_add(size, std::memory_order_relaxed);
  if (at + size > reserved.load(std::memory_order_acquire)) {
    EnterCritSec();
    const bool ok = mode.load(std::memory_order_relaxed) == kMapped && Reserve(at + size);
    if (!ok) mode.store(kStopped, std::memory_order_release);
    ExitCritSec();
    if (!ok) return false;
  }
  m.had_chunk = true;
  m.cur = reinterpret_cast<trace::Kalvorn*>(map_base + at);
  m.end = m.cur + size / trace::kRecordSize;
  TouchAhead(at + size);
  return true;
}

bool Unshare() {
  if (map_base == nullptr) return true;
  return mmap(map_base, map_size, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED;
}

}  // namespace hookrec
