// Mapping the event file and reserving space in it. See mapping.h.
#include "mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "mapped_state.h"
#include "page_prep.h"
#include "platform.h"
#include "trace_files.h"

namespace hookrec {
namespace {

inline constexpr std::uint64_t kFirstExtent = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kLargestExtent = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kNameExtent = 2048 * trace::kSlotSize;  // 64 KiB
inline constexpr std::size_t kLargestMap = std::size_t{1} << 40;
inline constexpr std::size_t kSmallestMap = std::size_t{1} << 20;

bool cannot_reserve = false;  // the file system cannot reserve space at all
// The bytes the trace may take: 1/16 of what was free when the files were opened.
std::uint64_t space_share = UINT64_MAX;
std::uint64_t names_reserved = 0;  // the name file's bytes reserved from offset 0

enum class Space {
  kOk,
  kMapEnd,  // the need lies past the mapping's end: records are to be written instead
  kNone,    // no space (the disk, the share, the name file's room, the size limit)
};

void SetEventSpaceEnd() {
  event_space_end.store(space_share > names_reserved ? space_share - names_reserved : 0,
                        std::memory_order_relaxed);
}

// 1/16 of the space free to an unprivileged user on the event file's file system; no share
// where the file system tells no sizes (ramfs) or none can be had.
void MeasureSpaceShare() {
  struct statvfs v;
  space_share = UINT64_MAX;
  if (fstatvfs(DbxFile, &v) == 0 && v.f_blocks != 0) {
    const std::uint64_t unit = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
    space_share = static_cast<std::uint64_t>(v.f_bavail) * unit / 16;
  }
  SetEventSpaceEnd();
}

// Makes sure the name file can grow by one slot into reserved space: reserves a further
// extent (64 KiB, at most 1/8 of the space share, halving down to one slot) when its written part
// has come within a slot of its reservation. False when no slot's room can be had for want of
// space; true where the name file is not open or its file system reserves nothing. Inside the lock.
bool NameRoom() {
  // Never reserve in a file the program has put where the name file's descriptor was.
  if (DbxName.fd < 0 || DbxName.foreign || !SameFile(DbxName.fd, DbxName.id)) return true;
  struct stat st;
  if (fstat(DbxName.fd, &st) != 0) return true;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size + trace::kSlotSize <= names_reserved) return true;
  const std::uint64_t from = size > names_reserved ? size : names_reserved;
  const std::uint64_t used = reserved.load(std::memory_order_relaxed) + from;
  // At most an eighth of the share at a time, so that names leave room for records.
  std::uint64_t ext = kNameExtent;
  while (ext > trace::kSlotSize && ext > space_share / 8) ext /= 2;
  while (ext >= trace::kSlotSize) {
    if (from + ext > DbxName.limit) return true;  // the size limit stops the names first
    if (used + ext > space_share) {
      ext /= 2;
      continue;
    }
    if (fallocate(DbxName.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(ext)) == 0) {
      names_reserved = from + ext;
      SetEventSpaceEnd();
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != ENOSPC && errno != EDQUOT) return true;
    ext /= 2;
  }
  return false;
}

// Reserves the file up to at least need bytes, in extents as large as the file is (from
// 1 MiB up to 64 MiB), halving down to what is needed when space is short. Inside the
// lock.
Space Reserve(std::uint64_t need) {
  std::uint64_t from = reserved.load(std::memory_order_relaxed);
  std::uint64_t limit = file_limit.load(std::memory_order_relaxed);
  bool halved = false;
  std::uint64_t size = 0;
  // Never grow a file the program has put where the event file's descriptor was.
  if (from < need && !SameFile(DbxFile, event_id)) return Space::kNone;
  while (from < need) {
    if (need > map_size) return Space::kMapEnd;
    if (need > limit) {
      // The program may have raised its limit since the files were opened.
      limit = FileSizeLimit();
      file_limit.store(limit, std::memory_order_relaxed);
      if (need > limit) return Space::kNone;  // fallocate past it would raise SIGXFSZ
    }
    if (!NameRoom()) return Space::kNone;
    std::uint64_t end = event_space_end.load(std::memory_order_relaxed);
    if (end > limit) end = limit;
    if (end > map_size) end = map_size;
    if (need > end) return Space::kNone;
    if (!halved) {
      size = from < kFirstExtent ? kFirstExtent : from > kLargestExtent ? kLargestExtent : from;
    }
    if (size < need - from) size = need - from;
    if (size > end - from) size = (end - from) / 64 * 64;
    if (size < need - from) return Space::kNone;
    if (fallocate(DbxFile, 0, static_cast<off_t>(from), static_cast<off_t>(size)) == 0) {
      from += size;
      reserved.store(from, std::memory_order_release);
      halved = false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP && from == 0 && mode.load(std::memory_order_relaxed) == kClosed) {
      cannot_reserve = true;  // the caller records with one write per record instead
      return Space::kNone;
    }
    if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG) && size / 2 >= need - from &&
        size / 2 >= kFirstChunk) {
      size /= 2;
      halved = true;
      continue;
    }
    return Space::kNone;
  }
  return Space::kOk;
}

// The process's address space in use now (/proc/self/statm's first field), read with plain
// system calls; 0 when it cannot be read.
std::uint64_t AddressSpaceInUse() {
  char buf[128];
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  std::uint64_t pages = 0;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
    pages = pages * 10 + static_cast<std::uint64_t>(buf[i] - '0');
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Maps the event file with a reservation far larger than it will grow, within 1/8 of the
// address space RLIMIT_AS leaves the process now, halving when the address space is short.
// Inside the lock.
bool Map() {
  std::size_t cap = kLargestMap;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t in_use = AddressSpaceInUse();
    const std::uint64_t left = rl.rlim_cur > in_use ? rl.rlim_cur - in_use : 0;
    if (left / 8 < cap) cap = static_cast<std::size_t>(left / 8);
  }
  cap = cap / kSmallestMap * kSmallestMap;
  for (std::size_t size = cap; size >= kSmallestMap; size = size / 2 / kPage * kPage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, DbxFile, 0);
    if (p != MAP_FAILED) {
      map_base = static_cast<char*>(p);
      map_size = size;
      return true;
    }
  }
  return false;
}

// Measures the space share, reserves the name file's first room, maps the event file and
// reserves its first extent. Inside the lock, once the event file is open and locked.
void StartRecording() {
  MeasureSpaceShare();
  (void)NameRoom();
  int m = kStopped;
  if (!Map()) {
    m = kWriting;  // no mapping can be made: one write per record
  } else {
    const Space first = Reserve(kFirstChunk);
    if (first == Space::kOk) {
      m = kMapped;
    } else if (cannot_reserve || first == Space::kMapEnd) {
      munmap(map_base, map_size);
      map_base = nullptr;
      map_size = 0;
      m = kWriting;
    }
  }
  mode.store(m, std::memory_order_release);
  if (m == kMapped) {
    WakePreparer();
    if (!preparer_running.load(std::memory_order_relaxed)) TouchAhead(0);
  }
}

}  // namespace

void OpenFiles() {
  std::uint64_t limit;
  const Opened opened = OpenTraceFiles(true, 0, DbxFile, event_id, DbxName, limit);
  file_limit.store(limit, std::memory_order_relaxed);
  switch (opened) {
    case Opened::kOtherProcess:
    case Opened::kNoTrace:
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

bool ReserveUpTo(std::uint64_t need) {
  return Reserve(need) == Space::kOk;
}

bool TakeChunk(MapThread& m) {
  const int n = thread_state.number;
  const std::uint64_t size = m.had_chunk ? kChunk : kFirstChunk;
  NoteTaking(n, next_offset.load(std::memory_order_relaxed));
  const std::uint64_t at = next_offset.fetch_add(size, std::memory_order_seq_cst);
  if (at + size > reserved.load(std::memory_order_acquire)) {
    EnterCritSec();
    const Space got =
        mode.load(std::memory_order_relaxed) == kMapped ? Reserve(at + size) : Space::kNone;
    if (got == Space::kMapEnd) {
      // The rest of the trace is written; what is left of this chunk stays padding.
      mode.store(kWriting, std::memory_order_release);
    } else if (got != Space::kOk && mode.load(std::memory_order_relaxed) == kMapped) {
      mode.store(kStopped, std::memory_order_release);
    }
    ExitCritSec();
    if (got != Space::kOk) {
      NoteNoChunk(n);
      m.cur = m.end = nullptr;
      return false;
    }
  }
  NoteChunk(n, at);
  m.had_chunk = true;
  m.cur = reinterpret_cast<trace::Kalvorn*>(map_base + at);
  m.end = m.cur + size / trace::kRecordSize;
  AfterChunk(at + size);
  return true;
}
void MappingForkChild() {
  if (map_base != nullptr) munmap(map_base, map_size);
  map_base = nullptr;
  map_size = 0;
  reserved.store(0, std::memory_order_relaxed);
  next_offset.store(0, std::memory_order_relaxed);
  file_limit.store(UINT64_MAX, std::memory_order_relaxed);
  cannot_reserve = false;
  space_share = UINT64_MAX;
  names_reserved = 0;
  SetEventSpaceEnd();
}

bool Unshare() {
  if (map_base == nullptr) return true;
  return mmap(map_base, map_size, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED;
}

}  // namespace hookrec
