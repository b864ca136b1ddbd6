// libhookrec-mapped, the mapped recorder: event records are stored into a shared mapping
// of the event file instead of being written one pwrite each. The page cache holds a
// stored record exactly as it holds a written one, so a killed program leaves every record
// it had stored.
//
// Layout of the event file. Each thread takes a chunk of records for itself with one
// atomic add on the next free offset (gNext): 8 records for its first chunk (so that many
// short-lived threads leave little padding), 64 after that; every chunk starts on a 64-byte
// line of its own. A thread stores its records into its chunk in its time order, with no
// lock and no shared write; the unused rest of a chunk stays all zero (padding, which
// readers skip). The file is reserved ahead in extents (fallocate, from 64 MiB halving down
// to one chunk) before any store can reach it, so a full disk or a quota is met when an
// extent is reserved, never as SIGBUS on a store; the mapping is reserved far past the end
// of the file, so growing never remaps. Pages are touched a small window ahead of use.
//
// State: the statics below are guarded by the process-wide lock of platform.h unless
// marked atomic; the lock is taken only off the hot path (a thread's first call, a new
// name, a new chunk, growing the file, opening the files). Per-thread state is in TLS
// (MapThread) and in a block per thread number (ThreadBlock: the clock and the name cache).
//
// At normal process end (a destructor, so exit, return from main and dlclose) the process
// that opened and locked the files replaces the mapping with private memory and cuts the
// event file after its last record. A fork child stops recording in the fork handler,
// before it can run anything that records.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "hookrec.h"
#include "platform.h"
#include "registry.h"
#include "trace_files.h"
#include "trace_format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define HOOKREC_HAVE_TSC 1
#else
#define HOOKREC_HAVE_TSC 0
#endif

namespace {

using trace::Kalvorn;

inline constexpr std::uint64_t kFirstChunk = 8 * trace::kRecordSize;  // bytes
inline constexpr std::uint64_t kChunk = 64 * trace::kRecordSize;      // bytes
inline constexpr std::uint64_t kLargestExtent = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kTouchWindow = 128 << 10;  // pages touched at a time
inline constexpr std::uint64_t kTouchLead = 1 << 20;      // how far ahead of use at most
inline constexpr std::uint64_t kPage = 4096;
// Space reserved in the name file for the first names, kept from the event file's extents,
// which would otherwise take the last of a nearly full disk.
inline constexpr std::uint64_t kNameReserve = 2048 * trace::kSlotSize;

// ---------------------------------------------------------------------------------------
// The clock: milliseconds of CLOCK_MONOTONIC, modulo 2^32. Where the processor has an
// invariant time-stamp counter (constant_tsc and nonstop_tsc), a thread reads the counter
// and interpolates from its last synchronisation with CLOCK_MONOTONIC, at least once a
// millisecond of counter time; the counter's rate is calibrated against CLOCK_MONOTONIC
// from the library's load on. A thread's time never goes backwards.

bool gUseTsc = false;                     // set at load
std::uint64_t gLoadTsc = 0, gLoadNs = 0;  // the calibration's start, set at load
std::atomic<std::uint64_t> gTscMult{0};   // ns per tick, 32.32 fixed point; 0 = not yet

inline constexpr std::uint64_t kResyncNs = 1000000;  // interpolate at most this far
inline constexpr std::uint64_t kResyncTicks = std::uint64_t{1} << 28;  // and this many ticks
inline constexpr std::uint64_t kCalibrateNs = 10000000;  // rate measured over >= 10 ms

// Per thread number: the clock's last synchronisation and reading, and the name cache.
struct NameCacheEntry {
  const char* Key;  // the address the name was passed at
  std::uint16_t Index;
};
inline constexpr unsigned kNameCache = 64;

struct alignas(64) ThreadBlock {
  std::uint64_t SyncTsc;
  std::uint64_t SyncNs;
  std::uint32_t LastMs;
  NameCacheEntry Cache[kNameCache];
};

inline std::uint64_t DbxTsc() {
#if HOOKREC_HAVE_TSC
  return __rdtsc();
#else
  return 0;
#endif
}

__attribute__((noinline)) std::uint64_t DbxResync(ThreadBlock& b) {
  const std::uint64_t tsc = DbxTsc();
  const std::uint64_t ns = PlatMonotonicNs();
  b.SyncTsc = tsc;
  b.SyncNs = ns;
  if (ns - gLoadNs >= kCalibrateNs && tsc > gLoadTsc) {
    const double mult = static_cast<double>(ns - gLoadNs) / static_cast<double>(tsc - gLoadTsc);
    // Below 16 ns a tick, kResyncTicks ticks times the 32.32 rate fits in 64 bits.
    if (mult > 0 && mult < 16) {
      gTscMult.store(static_cast<std::uint64_t>(mult * 4294967296.0), std::memory_order_relaxed);
    }
  }
  return ns;
}

inline std::uint32_t DbxClock(ThreadBlock& b) {
  std::uint64_t ns;
  if (!gUseTsc) {
    ns = PlatMonotonicNs();
  } else {
    const std::uint64_t mult = gTscMult.load(std::memory_order_relaxed);
    const std::uint64_t ticks = DbxTsc() - b.SyncTsc;  // huge if the counter went back
    const std::uint64_t since = (ticks * mult) >> 32;
    ns = mult != 0 && ticks < kResyncTicks && since < kResyncNs ? b.SyncNs + since : DbxResync(b);
  }
  std::uint32_t ms = static_cast<std::uint32_t>(ns / 1000000);
  if (static_cast<std::int32_t>(ms - b.LastMs) < 0) ms = b.LastMs;  // never backwards
  b.LastMs = ms;
  return ms;
}

// /proc/cpuinfo's first flags line names both constant_tsc and nonstop_tsc. Read with
// plain system calls into a buffer on the stack: no malloc, no stdio.
bool DbxInvariantTsc() {
#if HOOKREC_HAVE_TSC
  char buf[16384];
  const int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t len = 0;
  while (len < sizeof buf - 1) {
    const ssize_t n = read(fd, buf + len, sizeof buf - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  close(fd);
  buf[len] = '\0';
  // The line that starts with "flags".
  const char* line = buf;
  while (*line != '\0' && !(line[0] == 'f' && line[1] == 'l' && line[2] == 'a' && line[3] == 'g' &&
                            line[4] == 's')) {
    while (*line != '\0' && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  if (*line == '\0') return false;
  auto has = [line](const char* word) {
    for (const char* p = line; *p != '\0' && *p != '\n'; ++p) {
      if (p[-1] != ' ' && p[-1] != '\t') continue;
      std::size_t i = 0;
      while (word[i] != '\0' && p[i] == word[i]) ++i;
      if (word[i] == '\0' && (p[i] == ' ' || p[i] == '\n' || p[i] == '\0')) return true;
    }
    return false;
  };
  return has("constant_tsc") && has("nonstop_tsc");
#else
  return false;
#endif
}

// ---------------------------------------------------------------------------------------
// Per-thread state.

// In TLS: the thread's current chunk [Cur, End) in the mapping (both null while it has
// none), its thread number's block, and whether it has had a chunk yet.
struct MapThread {
  Kalvorn* Cur;
  Kalvorn* End;
  ThreadBlock* Block;
  bool HadChunk;
};
__thread MapThread tMap __attribute__((tls_model("initial-exec")));

// Blocks per thread number, carved in groups from zero-filled memory inside the lock. A
// number's block passes to the next thread given that number, which starts from the old
// thread's last time and cache; only one live thread holds a number at a time.
inline constexpr unsigned kBlocksPerGroup = 64;
ThreadBlock* gBlockGroups[(trace::kMaxThread + kBlocksPerGroup) / kBlocksPerGroup];

ThreadBlock* DbxBlockOf(int number) {
  ThreadBlock*& group = gBlockGroups[number / kBlocksPerGroup];
  if (group == nullptr)
    group = static_cast<ThreadBlock*>(PlatAllocBlock(kBlocksPerGroup * sizeof(ThreadBlock)));
  return group == nullptr ? nullptr : group + number % kBlocksPerGroup;
}

// ---------------------------------------------------------------------------------------
// Trace files and the mapping.

enum Mode : int {
  kClosed,   // the event file is not open (yet); entry calls try to open it
  kMapped,   // recording into the mapping
  kWriting,  // the file system reserves no space: one pwrite per record
  kStopped,  // recording stopped for good (another process, no space, fork child, exit)
};
std::atomic<int> gMode{kClosed};

int DbxFile = -1;     // the event file, read-write; negative while not open
DbxNameFile DbxName;  // the name file; its Fd negative while not open
bool gOwner = false;  // this process opened and locked the files
pid_t gOwnerPid = 0;

char* gMap = nullptr;  // the shared mapping of the event file, gMapSize bytes
std::size_t gMapSize = 0;
// The file-size limit, read at open and again before an extent or a write would cross it;
// written inside the lock, read without it by writes in mode kWriting.
std::atomic<std::uint64_t> gLimit{UINT64_MAX};
std::uint64_t gExtent = kLargestExtent;  // the next extent to try; halves on failure

std::atomic<std::uint64_t> gNext{0};      // the next free byte of the event file
std::atomic<std::uint64_t> gReserved{0};  // bytes reserved (the file's size)
std::atomic<std::uint64_t> gTouched{0};   // pages touched up to here
std::atomic<bool> gPopulateWorks{true};   // MADV_POPULATE_WRITE is known to the kernel
bool gCannotReserve = false;              // the file system cannot reserve space at all

// Stores one record. Relaxed atomic: a plain 8-byte store, visible as such to TSan.
inline void DbxStoreAt(Kalvorn* at, std::uint16_t index, std::uint32_t time, int thread) {
  Kalvorn k;
  k.Index = index;
  k.Time = time;
  k.Thread = static_cast<std::int16_t>(thread);
  std::uint64_t v;
  __builtin_memcpy(&v, &k, sizeof v);
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(at), v, __ATOMIC_RELAXED);
}

// Reserves the file up to at least need bytes, in extents from gExtent halving down to what
// is needed. False when that cannot be done (no space, the size limit, the mapping's end).
// Inside the lock.
bool DbxReserve(std::uint64_t need) {
  std::uint64_t from = gReserved.load(std::memory_order_relaxed);
  std::uint64_t limit = gLimit.load(std::memory_order_relaxed);
  while (from < need) {
    std::uint64_t end = gMapSize < limit ? gMapSize : limit;
    if (need > end && end == limit) {
      // The program may have raised its limit since the files were opened.
      limit = PlatFileSizeLimit();
      gLimit.store(limit, std::memory_order_relaxed);
      end = gMapSize < limit ? gMapSize : limit;
    }
    if (need > end) return false;  // fallocate past the limit would raise SIGXFSZ
    std::uint64_t size = gExtent;
    if (size < need - from) size = need - from;
    if (size > end - from) size = (end - from) / 64 * 64;
    if (size < need - from) return false;
    if (fallocate(DbxFile, 0, static_cast<off_t>(from), static_cast<off_t>(size)) == 0) {
      from += size;
      gReserved.store(from, std::memory_order_release);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP && from == 0 && gMode.load(std::memory_order_relaxed) == kClosed) {
      gCannotReserve = true;  // the caller records with one write per record instead
      return false;
    }
    if ((errno == ENOSPC || errno == EDQUOT || errno == EFBIG) && size / 2 >= need - from &&
        size / 2 >= kFirstChunk) {
      gExtent = size / 2;
      continue;
    }
    return false;
  }
  return true;
}

// Touches the next window of pages when use has come within kTouchLead of the touched
// end, so that stores rarely meet a page fault. Any thread, no lock.
void DbxTouchAhead(std::uint64_t used_end) {
  std::uint64_t from = gTouched.load(std::memory_order_relaxed);
  if (from >= used_end + kTouchLead) return;
  std::uint64_t to = from + kTouchWindow;
  const std::uint64_t reserved = gReserved.load(std::memory_order_acquire);
  if (to > reserved) to = reserved / kPage * kPage;
  if (to <= from) return;
  if (!gTouched.compare_exchange_strong(from, to, std::memory_order_relaxed)) return;
#ifdef MADV_POPULATE_WRITE
  if (gPopulateWorks.load(std::memory_order_relaxed) &&
      madvise(gMap + from, to - from, MADV_POPULATE_WRITE) == 0)
    return;
  if (errno == EINVAL) gPopulateWorks.store(false, std::memory_order_relaxed);
#endif
  // Touch each page by adding zero to its first word: never changes a record another
  // thread stores there meanwhile.
  for (std::uint64_t at = from; at < to; at += kPage)
    __atomic_fetch_add(reinterpret_cast<std::uint64_t*>(gMap + at), 0, __ATOMIC_RELAXED);
}

// Maps the event file with a reservation far larger than it will grow, halving when the
// address space is short. Inside the lock.
bool DbxMap() {
  for (std::size_t size = std::size_t{1} << 40; size >= kLargestExtent; size /= 2) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, DbxFile, 0);
    if (p != MAP_FAILED) {
      gMap = static_cast<char*>(p);
      gMapSize = size;
      return true;
    }
  }
  return false;
}

// Replaces the mapping with private zero memory of the same size, so that a store still
// made into it (a thread that is still running) can neither reach the file nor fault.
bool DbxUnshare() {
  if (gMap == nullptr) return true;
  return mmap(gMap, gMapSize, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) != MAP_FAILED;
}

// Maps the event file and reserves its first extent: recording starts, into the mapping,
// or with one write per record where the file system cannot reserve space, or not at all.
// Inside the lock, once the event file is open and locked.
void DbxStartRecording() {
  int mode = kStopped;
  if (DbxMap()) {
    if (DbxReserve(kFirstChunk)) {
      mode = kMapped;
    } else if (gCannotReserve) {
      munmap(gMap, gMapSize);
      gMap = nullptr;
      mode = kWriting;
    }
  }
  gMode.store(mode, std::memory_order_release);
  if (mode == kMapped) DbxTouchAhead(0);
}

// Opens the event file, then the name file, each cut to length 0 once it is ours, and
// starts recording into the event file. Inside the lock, in mode kClosed.
void DbxOpenFiles() {
  std::uint64_t limit;
  const DbxOpened opened = DbxOpenTraceFiles(true, kNameReserve, DbxFile, DbxName, limit);
  gLimit.store(limit, std::memory_order_relaxed);
  switch (opened) {
    case DbxOpened::kOtherProcess:
      gMode.store(kStopped, std::memory_order_release);
      return;
    case DbxOpened::kEventFile:
      gOwner = true;
      gOwnerPid = getpid();
      DbxWriteOwedSlots(DbxName);
      DbxStartRecording();
      return;
    case DbxOpened::kNoEventFile:
      DbxWriteOwedSlots(DbxName);
      return;
  }
}

// Restores errno on every way out of a slow path.
struct SavedErrno {
  int Value = errno;
  ~SavedErrno() { errno = Value; }
};

// Gives the thread its number and block, and opens the files when an entry call finds
// them closed. False when the thread records nothing (no number, or no memory).
bool DbxReady(MapThread& m, bool entry) {
  const bool need_thread = tPlatThread.Number == 0;
  if (need_thread || (entry && gMode.load(std::memory_order_acquire) == kClosed)) {
    PlatEnterCritSec();
    if (need_thread) {
      const int n = PlatTakeThreadNumber();
      if (n > 0) {
        m.Block = DbxBlockOf(n);
        if (m.Block == nullptr) tPlatThread.Number = -1;
      }
    }
    if (entry && gMode.load(std::memory_order_relaxed) == kClosed) DbxOpenFiles();
    PlatExitCritSec();
  }
  return tPlatThread.Number > 0 && m.Block != nullptr;
}

// The index of Name: from the thread's cache when it was passed at this address before
// (and still holds the same name), else from the hash index without a lock, else (a new
// name) from the registry inside the lock.
std::uint16_t DbxIndexSlow(const char* Name) {
  DbxCutName c;
  DbxCut(Name, c);
  std::uint16_t index = DbxFindName(c);
  if (index == 0) {
    SavedErrno saved;
    PlatEnterCritSec();
    index = DbxLookUp(c, DbxName);
    PlatExitCritSec();
  }
  return index;
}

inline bool DbxSameName(const char* name, const char* padded) {
  for (std::size_t i = 0; i < trace::kMaxNameLength; ++i) {
    if (name[i] != padded[i]) return false;
    if (name[i] == '\0') return true;
  }
  return true;  // 31 equal bytes: the rest is cut
}

inline std::uint16_t DbxIndexOf(ThreadBlock& b, const char* Name) {
  const auto key = reinterpret_cast<std::uintptr_t>(Name);
  NameCacheEntry& e = b.Cache[(key * 0x9E3779B97F4A7C15u) >> 58];
  static_assert(kNameCache == 64);
  if (e.Key == Name && DbxSameName(Name, DbxNameBytes(e.Index))) return e.Index;
  const std::uint16_t index = DbxIndexSlow(Name);
  if (index != 0) e = {Name, index};
  return index;
}

// Stores a record when the thread's chunk is used up (or it has none): takes a new chunk,
// or writes the record in mode kWriting; nothing when recording has stopped.
__attribute__((noinline)) void DbxStoreSlow(MapThread& m, std::uint16_t index, std::uint32_t time,
                                            int thread) {
  SavedErrno saved;
  const int mode = gMode.load(std::memory_order_acquire);
  if (mode == kWriting) {
    const std::uint64_t at = gNext.fetch_add(trace::kRecordSize, std::memory_order_relaxed);
    if (at + trace::kRecordSize > gLimit.load(std::memory_order_relaxed)) {
      // The program may have raised its limit since the files were opened; if not, no
      // record is written from here on, so the trace has no gap.
      PlatEnterCritSec();
      const std::uint64_t limit = PlatFileSizeLimit();
      const bool ok =
          gMode.load(std::memory_order_relaxed) == kWriting && at + trace::kRecordSize <= limit;
      if (ok) {
        gLimit.store(limit, std::memory_order_relaxed);
      } else {
        gMode.store(kStopped, std::memory_order_release);
      }
      PlatExitCritSec();
      if (!ok) return;
    }
    Kalvorn k;
    k.Index = index;
    k.Time = time;
    k.Thread = static_cast<std::int16_t>(thread);
    (void)pwrite(DbxFile, &k, sizeof k, static_cast<off_t>(at));
    return;
  }
  if (mode != kMapped) return;
  const std::uint64_t size = m.HadChunk ? kChunk : kFirstChunk;
  const std::uint64_t at = gNext.fetch_add(size, std::memory_order_relaxed);
  if (at + size > gReserved.load(std::memory_order_acquire)) {
    PlatEnterCritSec();
    const bool ok = gMode.load(std::memory_order_relaxed) == kMapped && DbxReserve(at + size);
    if (!ok) gMode.store(kStopped, std::memory_order_release);
    PlatExitCritSec();
    if (!ok) return;
  }
  m.HadChunk = true;
  m.Cur = reinterpret_cast<Kalvorn*>(gMap + at);
  m.End = m.Cur + size / trace::kRecordSize;
  DbxTouchAhead(at + size);
  DbxStoreAt(m.Cur++, index, time, thread);
}

// Entry call without a chunk to store into, or on a thread that has no number yet.
__attribute__((noinline)) unsigned DbxEnterSlow(const char* Name) {
  SavedErrno saved;
  MapThread& m = tMap;
  if (!DbxReady(m, true)) return DbxIndexSlow(Name);
  const std::uint32_t time = DbxClock(*m.Block);
  const std::uint16_t index = DbxIndexOf(*m.Block, Name);
  if (m.Cur != m.End) {
    DbxStoreAt(m.Cur++, index, time, tPlatThread.Number);
  } else {
    DbxStoreSlow(m, index, time, tPlatThread.Number);
  }
  return index;
}

__attribute__((noinline)) void DbxExitSlow(unsigned Index) {
  SavedErrno saved;
  MapThread& m = tMap;
  if (gMode.load(std::memory_order_acquire) == kClosed) return;  // exits never open files
  if (!DbxReady(m, false)) return;
  const std::uint32_t time = DbxClock(*m.Block);
  DbxStoreSlow(m, static_cast<std::uint16_t>(Index), time, -tPlatThread.Number);
}

// ---------------------------------------------------------------------------------------
// Process end and fork.

// Fork child: the mapping's pages and the files belong to the parent. Runs right after
// fork, single-threaded, before the child runs anything else: the child's stores go to
// private memory from here on, and it records nothing more.
void DbxForkChild() {
  gMode.store(kStopped, std::memory_order_relaxed);
  gOwner = false;
  tMap.Cur = tMap.End = nullptr;
  (void)DbxUnshare();
  if (DbxFile >= 0) close(DbxFile);
  if (DbxName.Fd >= 0) close(DbxName.Fd);
  DbxFile = DbxName.Fd = -1;
}

// The end of the last record stored below end: the zero records before it are padding
// that the cut may drop. Looks back at most this far.
inline constexpr std::uint64_t kTrimLook = 1 << 20;

std::uint64_t DbxLastRecordEnd(std::uint64_t end) {
  const std::uint64_t stop = end > kTrimLook ? end - kTrimLook : 0;
  while (end > stop &&
         __atomic_load_n(reinterpret_cast<std::uint64_t*>(gMap + end - trace::kRecordSize),
                         __ATOMIC_RELAXED) == 0)
    end -= trace::kRecordSize;
  return end;
}

__attribute__((constructor)) void DbxLoad() {
  PlatLoad(DbxForkChild);
  gUseTsc = DbxInvariantTsc();
  gLoadTsc = DbxTsc();
  gLoadNs = PlatMonotonicNs();
}

// At normal process end: only the process that opened and locked the files cuts the event
// file after its last record, once the mapping is private memory (a thread that still
// records can then neither corrupt the file nor fault).
__attribute__((destructor)) void DbxUnload() {
  // A signal handler that ends the process while its thread is inside the recorder (and
  // may hold the lock) leaves the file as a killed run would.
  if (tPlatThread.Busy) return;
  SavedErrno saved;
  PlatEnterCritSec();
  const int mode = gMode.load(std::memory_order_relaxed);
  if (gOwner && gOwnerPid == getpid() && mode != kClosed) {
    gMode.store(kStopped, std::memory_order_release);
    if (gMap != nullptr) {
      std::uint64_t end = gNext.load(std::memory_order_relaxed);
      const std::uint64_t reserved = gReserved.load(std::memory_order_relaxed);
      if (end > reserved) end = reserved;
      end = DbxLastRecordEnd(end);
      if (DbxUnshare()) (void)ftruncate(DbxFile, static_cast<off_t>(end));
    }
  }
  PlatExitCritSec();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Exported calls. The hot path: a store into the thread's own chunk, a clock reading and
// (for an entry) the name cache; no lock, no system call, errno untouched.

extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return 0;  // a signal handler interrupted this thread inside the recorder
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);

  MapThread& m = tMap;
  unsigned index;
  if (m.Cur != m.End && self.Number > 0) [[likely]] {
    const std::uint32_t time = DbxClock(*m.Block);
    index = DbxIndexOf(*m.Block, Name);
    DbxStoreAt(m.Cur++, static_cast<std::uint16_t>(index), time, self.Number);
  } else {
    index = DbxEnterSlow(Name);
  }

  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.Busy = false;
  return index;
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  PlatThreadState& self = tPlatThread;
  if (self.Busy) return;
  self.Busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);

  MapThread& m = tMap;
  if (m.Cur != m.End && self.Number > 0) [[likely]] {
    DbxStoreAt(m.Cur++, static_cast<std::uint16_t>(Index), DbxClock(*m.Block), -self.Number);
  } else {
    DbxExitSlow(Index);
  }

  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.Busy = false;
}
