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
//   thread_blocks.h     per-thread state: the chunk in TLS, the clock, open calls, name cache
//   open_calls.h        the stack of a thread's open calls (shared with the write recorder)
//   mapping.h           opening the files, the mapping, reserving space, taking chunks
//   page_prep.h         the preparer thread: pages reserved and populated ahead of the
//                       writers, dropped from the process behind them
//   write_fallback.h    one pwrite per record where no mapping can be used
//   mapped_lifecycle.cpp  load, fork child, thread end, process end
//
// The lock of platform.h is taken only off the hot path: a thread's first call, a new
// name, a new chunk, growing the file, opening the files.
#include <atomic>
#include <cstdint>

#include "hookrec.h"
#include "mapped_state.h"
#include "mapping.h"
#include "open_calls.h"
#include "platform.h"
#include "record_store.h"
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
        m.number = n;
        if (m.block == nullptr) {
          thread_state.number = -1;
        } else if (!ending.load(std::memory_order_relaxed)) {
          // A number given again: its last holder's calls ended with it. (Once the process
          // is ending, its end still has to close them.)
          ResetCalls(m.block->calls);
        }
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
    // The program has put a file of its own where the name file's descriptor was.
    if (DbxName.foreign) mode.store(kStopped, std::memory_order_release);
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

// The calls this thread had open when it forked, entered at the start of the fork child's
// trace at `time` (the thread's first record in it), outermost first, once the child's
// files are open; a stack the trace cannot take whole is cut to what it took.
__attribute__((noinline)) void EnterInherited(MapThread& m, ThreadBlock& b, std::uint32_t time) {
  if (mode.load(std::memory_order_acquire) == kClosed) return;
  enters_inherited = false;
  OpenCalls& s = b.calls;
  if (s.lost) return;
  const std::uint32_t depth = s.depth.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < depth; ++i) {
    if (!Store(m, s.frames[i].load(std::memory_order_relaxed), time, m.number)) {
      s.depth.store(i, std::memory_order_relaxed);
      return;
    }
  }
}

// Entry call without a chunk to store into, or on a thread that has no number yet.
__attribute__((noinline)) unsigned EnterSlow(const char* Name) {
  ThreadState& self = thread_state;
  MapThread& m = map_thread;
  if (InsideRecorder()) return 0;  // a signal handler interrupted this thread in the recorder
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unsigned index;
  {
    SavedErrno saved;
    if (!Ready(m, true)) {
      index = IndexSlow(Name);
    } else {
      ThreadBlock& b = *m.block;
      if (EnterRecord(b)) {
        const std::uint32_t time = ClockMs(b.clock);
        index = IndexOf(b, Name);
        if (enters_inherited) EnterInherited(m, b, time);
        if (Store(m, static_cast<std::uint16_t>(index), time, self.number))
          PushCall(b.calls, static_cast<std::uint16_t>(index));
        LeaveRecord(b);
      } else {
        LeaveRecord(b);
        index = IndexOf(b, Name);
      }
    }
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
  return index;
}

__attribute__((noinline)) void ExitSlow(unsigned Index) {
  ThreadState& self = thread_state;
  MapThread& m = map_thread;
  if (InsideRecorder()) return;
  // Exits never open files. A fork child's calls that end before its trace is opened are
  // not entered in it.
  if (mode.load(std::memory_order_acquire) == kClosed) {
    if (enters_inherited && m.block != nullptr) {
      self.busy = true;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      PopCall(m.block->calls, static_cast<std::uint16_t>(Index));
      std::atomic_signal_fence(std::memory_order_seq_cst);
      self.busy = false;
    }
    return;
  }
  self.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  {
    SavedErrno saved;
    if (Ready(m, false)) {
      ThreadBlock& b = *m.block;
      if (EnterRecord(b)) {
        const std::uint32_t time = ClockMs(b.clock);
        const auto index = static_cast<std::uint16_t>(Index);
        if (enters_inherited) EnterInherited(m, b, time);
        // Popped only once its record is in: a stack that lost a frame whose exit did not
        // make it into the trace (recording stopped meanwhile, as at the process's end) would
        // leave that call without the exit the process's end gives it.
        if (Store(m, index, time, -self.number)) PopCall(b.calls, index);
      }
      LeaveRecord(b);
    }
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.busy = false;
}

}  // namespace

// Stores a record when the thread's chunk is used up (or it has none): takes a new chunk,
// or writes the record in mode kWriting; nothing when recording has stopped.
__attribute__((noinline)) bool StoreSlow(MapThread& m, std::uint16_t index, std::uint32_t time,
                                         int thread) {
  SavedErrno saved;
  if (mode.load(std::memory_order_acquire) == kMapped && TakeChunk(m)) {
    StoreAt(m.cur++, index, time, thread);
    return true;
  }
  // No mapping could be made, or the trace has reached the mapping's end.
  if (mode.load(std::memory_order_acquire) == kWriting) return WriteFallback(index, time, thread);
  return false;
}

}  // namespace hookrec

// ---------------------------------------------------------------------------------------
// Exported calls.

using namespace hookrec;

// The hot path needs the thread's chunk, which it has only once it has a number and a
// block; the block's `inside` flag then stands for the thread being inside the recorder.
// The chunk is read only once the flag is set: a signal handler's record in between would
// otherwise take the slot (or the chunk's last one) under the feet of the interrupted call.
extern "C" __attribute__((visibility("default"))) unsigned int DbxEnterFunc(char* Name) {
  MapThread& m = map_thread;
  ThreadBlock* const b = m.block;
  if (b != nullptr) [[likely]] {
    if (b->inside.load(std::memory_order_relaxed)) return 0;  // a signal handler inside it
    if (EnterRecord(*b) && m.cur != m.end) [[likely]] {
      const std::uint32_t time = ClockMs(b->clock);
      const std::uint16_t index = IndexOf(*b, Name);
      StoreAt(m.cur++, index, time, m.number);
      PushCall(b->calls, index);
      LeaveRecord(*b);
      return index;
    }
    LeaveRecord(*b);
  }
  return EnterSlow(Name);
}

extern "C" __attribute__((visibility("default"))) void DbxExitFunc(unsigned int Index) {
  MapThread& m = map_thread;
  ThreadBlock* const b = m.block;
  if (b != nullptr) [[likely]] {
    if (b->inside.load(std::memory_order_relaxed)) return;
    if (!EnterRecord(*b)) {  // the process is ending: nothing more
      LeaveRecord(*b);
      return;
    }
    if (m.cur != m.end) [[likely]] {
      const auto index = static_cast<std::uint16_t>(Index);
      StoreAt(m.cur++, index, ClockMs(b->clock), -m.number);
      PopCall(b->calls, index);
      LeaveRecord(*b);
      return;
    }
    LeaveRecord(*b);
  }
  ExitSlow(Index);
}
