// libhookrec-mapped, the mapped recorder: event records are stored into a shared mapping
// of the event file instead of being written one pwrite each. The page cache holds a
// stored record exactly as it holds a written one, so a killed program leaves every record
// it had stored.
//
// This unit holds the two exported calls: the hot path (a store into the thread's own
// chunk, a clock reading and, for an entry, the name cache; no lock, no system call, errno
// untouched) and the slow paths they fall back on. The rest has a unit each:
//   mapped_state.h      the mode, the trace files, the next free offset, the size limit
//   tsc_clock.h         the clock (time-stamp counter, calibrated against CLOCK_MONOTONIC)
//   thread_blocks.h     per-thread state: the chunk in TLS, the clock and name cache
//   mapping.h           opening the files, the mapping, reserving space, taking chunks
//   page_prep.h         touching pages ahead of use
//   write_fallback.h    one pwrite per record where no mapping can be used
//   mapped_lifecycle.cpp  load, fork child, process end
//
// The lock of platform.h is taken only off the hot path: a thread's first call, a new
// name, a new chunk, growing the file, opening the files.
#include <atomic>
#include <cstdint>

#include "hookrec.h"
#include "mapped_state.h"
#include "mapping.h"
#include "platform.h"
#include "registry.h"
#include "saved_errno.h"
#include "thread_blocks.h"
#include "trace_format.h"
#include "tsc_clock.h"
#include "write_fallback.h"

namespace hookrec {
namespace {

// Gives the thread its number and block, and opens the files when an entry call finds
// them closed. False when the thread records nothing (no number, or no memory).
bool Ready(MapThread& m, bool entry) {
  const bool need_thread = thread_state.number == 0;
  if (need_thread || (entry && mode.load(std::memory_order_acquire) == kClosed)) {
    EnterCritSec();
    if (need_thread) {
      const int n = TakeThreadNumber();
      if (n > 0) {
        m.block = BlockOf(n);
        if (m.block == nullptr) thread_state.number = -1;
      }
    }
    if (entry && mode.load(std::memory_order_relaxed) == kClosed) OpenFiles();
    ExitCritSec();
  }
  return thread_state.number > 0 && m.block != nullptr;
}

// The index of Name: from the hash index without a lock, else (a new name) from the
// registry inside the lock.
std::uint16_t IndexSlow(const char* Name) {
  CutName c;
  Cut(Name, c);
  std::uint16_t index = FindName(c);
  if (index == 0) {
    SavedErrno saved;
    EnterCritSec();
    index = DbxGetIndex(c, DbxName);
    ExitCritSec();
  }
  return index;
}

inline bool SameName(const char* name, const char* padded) {
  for (std::size_t i = 0; i < trace::kMaxNameLength; ++i) {
    if (name[i] != padded[i]) return false;
    if (name[i] == '\0') return true;
  }
  return true;  // 31 equal bytes: the rest is cut
}

// The index of Name from the thread's cache when it was passed at this address before
// (and still holds the same name), else from IndexSlow.
inline std::uint16_t IndexOf(ThreadBlock& b, const char* Name) {
  const auto key = reinterpret_cast<std::uintptr_t>(Name);
  NameCacheEntry& e = b.cache[(key * 0x9E3779B97F4A7C15u) >> 58];
  static_assert(kNameCache == 64);
  if (e.key == Name && SameName(Name, NameBytes(e.index))) return e.index;
  const std::uint16_t index = IndexSlow(Name);
  if (index != 0) e = {Name, index};
  return index;
}

// Stores a record when the thread's chunk is used up (or it has none): takes a new chunk,
// or writes the record in mode kWriting; nothing when recording has stopped.
__attribute__((noinline)) void StoreSlow(MapThread& m, std::uint16_t index, std::uint32_t time,
                                         int thread) {
  SavedErrno saved;
  const int now = mode.load(std::memory_order_acquire);
  if (now == kWriting) {
    WriteFallback(index, time, thread);
  } else if (now == kMapped && TakeChunk(m)) {
    StoreAt(m.cur++, index, time, thread);
  }
}

// Entry call without a chunk to store into, or on a thread that has no number yet.
__attribute__((noinline)) unsigned EnterSlow(const char* Name) {
  SavedErrno saved;
  MapThread& m = map_thread;
  if (!Ready(m, true)) return IndexSlow(Name);
  const std::uint32_t time = ClockMs(m.block->clock);
  const std::uint16_t index = IndexOf(*m.block, Name);
  if (m.cur != m.end) {
    StoreAt(m.cur++, index, time, thread_state.number);
  } else {
    StoreSlow(m, index, time, thread_state.number);
  }
  return index;
}

__attribute__((noinline)) void ExitSlow(unsigned Index) {
  SavedErrno saved;
  MapThread& m = map_thread;
  if (mode.load(std::memory_order_acquire) == kClosed) return;  // exits never open files
  if (!Ready(m, false)) return;
  const std::uint32_t time = ClockMs(m.block->clock);
  StoreSlow(m, static_cast<std::uint16_t>(Index), time, -thread_state.number);
}

}  // namespace
}  // namespace hookrec

// ---------------------------------------------------------------------------------------
// Exported calls.

using namespace hookrec;

extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  ThreadState& self = thread_state;
  if (self.busy) return 0;  // a signal handler interrupted this thread inside the recorder
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);

  MapThread& m = map_thread;
  unsigned index;
  if (m.cur != m.end && self.number > 0) [[likely]] {
    const std::uint32_t time = ClockMs(m.block->clock);
    index = IndexOf(*m.block, Name);
    StoreAt(m.cur++, static_cast<std::uint16_t>(index), time, self.number);
  } else {
    index = EnterSlow(Name);
  }

  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
  return index;
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  ThreadState& self = thread_state;
  if (self.busy) return;
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);

  MapThread& m = map_thread;
  if (m.cur != m.end && self.number > 0) [[likely]] {
    StoreAt(m.cur++, static_cast<std::uint16_t>(Index), ClockMs(m.block->clock), -self.number);
  } else {
    ExitSlow(Index);
  }

  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
}
