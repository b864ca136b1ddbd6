// The mapped recorder at load, in a fork child, at a thread's end and at normal process end.
//
// At normal process end (a destructor: exit anywhere, or a return from main) every call
// still open on any thread ends at the time of the exit, innermost first, and no thread
// records after that. The other threads store without a lock, so the end makes sure none
// is in the middle of a record: it sets `ending` (after which a recording call records
// nothing), makes every other thread pass a memory barrier (so that a thread that marked
// its block `inside` before it read `ending` is seen as inside), and waits until no block
// is inside. Then the mapping is replaced with private memory (a store still made can
// neither reach the file nor fault), the closing exits are written after the last record,
// and the file is cut after them.
//
// A thread that ends with calls open (pthread_exit inside an instrumented function) stores
// their exits itself before its number is given back. A fork child either stops recording
// in the fork handler, before it can run anything that records, or (HOOKREC_DIR with %p)
// starts a trace of its own at its first record.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "fork_lock.h"
#include "mapped_state.h"
#include "mapping.h"
#include "open_calls.h"
#include "page_prep.h"
#include "platform.h"
#include "record_store.h"
#include "registry.h"
#include "saved_errno.h"
#include "size_limit.h"
#include "thread_blocks.h"
#include "trace_dir.h"
#include "trace_format.h"
#include "tsc_clock.h"

namespace hookrec {
namespace {

// Fork: the lock's steps are in fork_lock.h; inside the recorder here is InsideRecorder().

void ForkPrepare() {
  ForkLockPrepare(InsideRecorder());
}

void ForkParent() {
  ForkLockParent();
}

// In the child, single-threaded, before it runs anything else. The mapping's pages and the
// files belong to the parent: the child never stores into them and closes its copies.
// Then either it records nothing more (its stores, should an interrupted one go on, reach
// private memory), or (HOOKREC_DIR with %p) it starts a trace of its own at its first
// record: a mapping of its own file, every name written again, the calls open on this
// thread entered first, the other threads' (the parent's) forgotten.
void ForkChild() {
  const bool whole = ForkLockChild();
  PreparerForkChild();
  owner = false;
  MapThread& m = map_thread;
  m.cur = m.end = nullptr;
  const bool own = TraceDirForkChild() && whole && !ending.load(std::memory_order_relaxed);
  // The child's copies of the descriptors, unless the program put files of its own there.
  if (DbxFile >= 0 && SameFile(DbxFile, event_id)) close(DbxFile);
  if (DbxName.fd >= 0 && SameFile(DbxName.fd, DbxName.id)) close(DbxName.fd);
  DbxFile = DbxName.fd = -1;
  enters_inherited = false;
  if (!own) {
    mode.store(kStopped, std::memory_order_relaxed);
    (void)Unshare();
  } else {
    MappingForkChild();
    ForgetSlotsWritten();
    DbxName.foreign = false;
    for (int n = 1; n <= ThreadNumbersGiven(); ++n) {
      ThreadBlock* b = BlockIfAny(n);
      if (b == nullptr || b == m.block) continue;
      b->inside.store(0, std::memory_order_relaxed);
      ResetCalls(b->calls);
    }
    m.had_chunk = false;
    enters_inherited = m.block != nullptr;
    mode.store(kClosed, std::memory_order_relaxed);
  }
  ForkLockChildDone(whole);
}

// A thread that ends while holding a number: its calls still open end now, stored by the
// thread itself. Marked as inside the recorder while it may take the lock (a new chunk).
void ThreadEnd(int n) {
  ThreadState& self = thread_state;
  MapThread& m = map_thread;
  // pthread_exit from a signal handler that interrupted the recorder: calls left open.
  const bool inside = InsideRecorder();
  if (!inside && m.block != nullptr) {
    self.busy = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    SavedErrno saved;
    ThreadBlock& b = *m.block;
    if (EnterRecord(b)) {
      // (Once the process is ending, its end closes them.)
      const std::uint32_t time = ClockMs(b.clock);
      CloseCalls(b.calls, [&](std::uint16_t index) { return Store(m, index, time, -n); });
    }
    LeaveRecord(b);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    self.busy = false;
  }
  // The number is given back next, and its block may pass to the next thread given it: a
  // later call on this thread (another thread-exit destructor) must not reach the hot path,
  // whose mark on the block would be that thread's.
  m.cur = m.end = nullptr;
  m.block = nullptr;
  NoteNoChunk(n);  // its page may leave the process
}

// The end of the last record stored below end: the zero records before it are padding
// that the cut may drop. Looks back at most this far.
inline constexpr std::uint64_t kTrimLook = 1 << 20;

std::uint64_t LastRecordEnd(std::uint64_t end) {
  const std::uint64_t stop = end > kTrimLook ? end - kTrimLook : 0;
  while (end > stop &&
         __atomic_load_n(reinterpret_cast<std::uint64_t*>(map_base + end - trace::kRecordSize),
                         __ATOMIC_RELAXED) == 0)
    end -= trace::kRecordSize;
  return end;
}

// How long the end waits for a thread that is inside a record (normally a few stores; a
// thread stopped inside the recorder by a signal handler of its own may never leave).
inline constexpr std::uint64_t kWaitNs = 200000000;

// Numbers whose thread did not leave its record in time: their calls are left open.
struct Stragglers {
  std::uint64_t bits[(trace::kMaxThread + 64) / 64];
  bool Has(int n) const { return (bits[n / 64] >> (n % 64)) & 1; }
};

// Waits until no block of the numbers 1..given but the caller's is inside a record, or the
// time is up. Without the lock: the blocks of those numbers were made before it was left.
void WaitForThreads(int given, Stragglers& late) {
  const std::uint64_t deadline = MonotonicNs() + kWaitNs;
  for (int n = 1; n <= given; ++n) {
    ThreadBlock* b = BlockIfAny(n);
    if (b == nullptr || b == map_thread.block) continue;
    while (b->inside.load(std::memory_order_acquire) != 0) {
      if (MonotonicNs() > deadline) {
        late.bits[n / 64] |= std::uint64_t{1} << (n % 64);
        break;
      }
      sched_yield();
    }
  }
}

// Writes the exits of every number's open calls at `at` and on, innermost first, each
// thread's at `now` or its own last time if that is later; returns the end of what was
// written. Stops, whole records kept, where the file takes no more. Inside the lock, with
// every other thread out of its records.
std::uint64_t WriteClosingExits(std::uint64_t at, std::uint32_t now, const Stragglers& late) {
  trace::Kalvorn batch[256];
  std::size_t count = 0;
  bool full = false;
  auto flush = [&] {
    const std::uint64_t size = count * trace::kRecordSize;
    count = 0;
    if (size == 0 || full) return;
    LimitStep step = StepFor(at, size, file_limit.load(std::memory_order_relaxed), false);
    if (step == LimitStep::kReadLimit) {
      const std::uint64_t limit = FileSizeLimit();
      file_limit.store(limit, std::memory_order_relaxed);
      step = StepFor(at, size, limit, true);
    }
    const ssize_t n =
        step == LimitStep::kWrite ? pwrite(DbxFile, batch, size, static_cast<off_t>(at)) : -1;
    if (n > 0) at += static_cast<std::uint64_t>(n) / trace::kRecordSize * trace::kRecordSize;
    full = n != static_cast<ssize_t>(size);
  };
  for (int n = 1; n <= ThreadNumbersGiven() && !full; ++n) {
    ThreadBlock* b = BlockIfAny(n);
    if (b == nullptr || late.Has(n)) continue;
    std::uint32_t time = now;
    if (static_cast<std::int32_t>(b->clock.last_ms - now) > 0) time = b->clock.last_ms;
    CloseCalls(b->calls, [&](std::uint16_t index) {
      trace::Kalvorn& k = batch[count++];
      k.Index = index;
      k.Time = time;
      k.Thread = static_cast<std::int16_t>(-n);
      if (count == sizeof batch / sizeof batch[0]) flush();
      return !full;
    });
  }
  flush();
  return at;
}

__attribute__((constructor)) void Load() {
  PlatformLoad(ThreadEnd);
  pthread_atfork(ForkPrepare, ForkParent, ForkChild);
  ClockLoad();
  StartPreparer();
}

// At normal process end. Only the process that opened and locked the files touches them:
// it writes the closing exits and cuts the event file after its last record.
__attribute__((destructor)) void Unload() {
  ThreadState& self = thread_state;
  // A signal handler that ends the process while its thread is inside the recorder (and
  // may hold the lock) leaves the file as a killed run would.
  if (InsideRecorder()) return;
  self.busy = true;
  ThreadBlock* own = map_thread.block;
  if (own != nullptr) own->inside.store(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  SavedErrno saved;
  // Before the mapping is replaced and the file cut: the preparer touches neither after.
  StopPreparer();
  EnterCritSec();
  const int was = mode.load(std::memory_order_relaxed);
  const bool ours = owner && owner_pid == getpid() && was != kClosed;
  const bool closing = ours && (was == kMapped || was == kWriting);
  const int given = ThreadNumbersGiven();
  if (ours) {
    mode.store(kStopped, std::memory_order_release);
    ending.store(true, std::memory_order_seq_cst);
  }
  ExitCritSec();
  if (ours) {
    static Stragglers late;  // 4 KiB: not on the stack of whatever thread exits
    std::uint32_t now = 0;
    if (closing) {
      now = own != nullptr ? ClockMs(own->clock) : MonotonicMs();
      (void)FenceOtherThreads();
      WaitForThreads(given, late);
    }
    EnterCritSec();
    std::uint64_t end = next_offset.load(std::memory_order_relaxed);
    bool unshared = true;
    if (map_base != nullptr) {
      const std::uint64_t r = reserved.load(std::memory_order_relaxed);
      if (end <= map_size) {
        if (end > r) end = r;
        end = LastRecordEnd(end);
      } else {
        // Past the mapping's end the records were written: the file ends at the last one
        // (never past it, which could cross the file-size limit).
        struct stat st;
        if (fstat(DbxFile, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < end)
          end = static_cast<std::uint64_t>(st.st_size);
      }
      unshared = Unshare();
    }
    // Neither written nor cut when the program has put a file of its own where the event
    // file's descriptor was.
    if (unshared && SameFile(DbxFile, event_id)) {
      const std::uint64_t last = closing ? WriteClosingExits(end, now, late) : end;
      // A write that stopped short leaves part of a record: cut it off.
      if (map_base != nullptr || last != end) (void)ftruncate(DbxFile, static_cast<off_t>(last));
    }
    ExitCritSec();
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (own != nullptr) own->inside.store(0, std::memory_order_release);
  self.busy = false;
}

}  // namespace
}  // namespace hookrec
