// Preparing pages ahead of the writers and dropping them behind. See page_prep.h.
#include "page_prep.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "mapped_state.h"
#include "mapping.h"
#include "platform.h"

namespace hookrec {
namespace {

inline constexpr std::uint64_t kTouchWindow = 128 << 10;      // the writers' own window
inline constexpr std::uint64_t kTouchLead = 1 << 20;          // and how far ahead at most
inline constexpr std::uint64_t kHelpLead = 2 * kTouchWindow;  // writers help nearer than this
inline constexpr std::uint64_t kDropStep = 16 << 20;          // dropped once this much is behind
inline constexpr long kIdleWaitNs = 20000000;                 // the preparer's look round when idle

std::atomic<bool> populate_works{true};  // MADV_POPULATE_WRITE is known to the kernel

// The preparer's wake word: 1 once a writer asked for work since the preparer last looked.
std::atomic<std::uint32_t> wake_word{0};
std::atomic<bool> stop_asked{false};
pthread_t preparer;
bool preparer_made = false;  // written at load and at its stop, by the process's one thread
                             // that does either

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* t) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, t, nullptr, 0);
}

// Populates [from, to), page-aligned: MADV_POPULATE_WRITE, or where the kernel lacks it a
// touch of each page (adding zero to its first word never changes a record another thread
// stores there meanwhile).
void Populate(std::uint64_t from, std::uint64_t to) {
#ifdef MADV_POPULATE_WRITE
  if (populate_works.load(std::memory_order_relaxed) &&
      madvise(map_base + from, to - from, MADV_POPULATE_WRITE) == 0)
    return;
  if (errno == EINVAL) populate_works.store(false, std::memory_order_relaxed);
#endif
  for (std::uint64_t at = from; at < to; at += kPage)
    __atomic_fetch_add(reinterpret_cast<std::uint64_t*>(map_base + at), 0, __ATOMIC_RELAXED);
}

// ---- dropping behind ------------------------------------------------------------------

std::uint64_t dropped = 0;  // every page below this was dropped or is in kept[]
// Pages below `dropped` not dropped yet because a thread's current chunk lay in them (room
// for every thread number's, ended threads' included: a number's last chunk stays noted
// until the number is given again).
inline constexpr unsigned kMaxKept = 2 * (trace::kMaxThread + 1);
std::uint64_t kept[kMaxKept];
unsigned kept_count = 0;
// The pages current chunks lie in, gathered by one sweep (two per chunk at most).
std::uint64_t busy_pages[2 * (trace::kMaxThread + 1)];

void Drop(std::uint64_t from, std::uint64_t to) {
  if (to > from) (void)madvise(map_base + from, to - from, MADV_DONTNEED);
}

// Drops the pages behind every thread's use: below the next free offset and below any
// chunk still being taken, except the pages current chunks lie in.
void DropBehind() {
  std::uint64_t limit = next_offset.load(std::memory_order_seq_cst) / kPage * kPage;
  const std::uint64_t mapped_end = map_size / kPage * kPage;
  if (limit > mapped_end) limit = mapped_end;
  if (limit < dropped + kDropStep && kept_count == 0) return;
  unsigned busy = 0;
  const int numbers = chunk_numbers.load(std::memory_order_seq_cst);
  for (int n = 1; n <= numbers; ++n) {
    const std::uint64_t v = chunk_at[n].load(std::memory_order_seq_cst);
    if (v == 0) continue;
    if (v & kTaking) {
      const std::uint64_t lb = (v & ~kTaking) / kPage * kPage;
      if (lb < limit) limit = lb;
      continue;
    }
    const std::uint64_t at = v - 1;
    busy_pages[busy++] = at / kPage * kPage;
    busy_pages[busy++] = (at + kChunk - 1) / kPage * kPage;
  }
  std::sort(busy_pages, busy_pages + busy);
  auto is_busy = [&](std::uint64_t page) {
    return std::binary_search(busy_pages, busy_pages + busy, page);
  };
  // The pages kept earlier whose chunks have moved on.
  unsigned still = 0;
  for (unsigned i = 0; i < kept_count; ++i) {
    if (is_busy(kept[i])) {
      kept[still++] = kept[i];
    } else {
      Drop(kept[i], kept[i] + kPage);
    }
  }
  kept_count = still;
  if (limit <= dropped) return;
  // [dropped, limit) less the busy pages in it; where kept[] is full, stop at the first
  // busy page that no longer fits.
  std::uint64_t from = dropped;
  const std::uint64_t* p = std::lower_bound(busy_pages, busy_pages + busy, dropped);
  for (; p != busy_pages + busy && *p < limit; ++p) {
    if (*p < from) continue;  // the second page of a chunk that shares the first's
    if (kept_count == kMaxKept) {
      limit = *p;
      break;
    }
    Drop(from, *p);
    kept[kept_count++] = *p;
    from = *p + kPage;
  }
  if (from < limit) Drop(from, limit);
  dropped = std::max(from, limit);
}

// ---- preparing ahead ------------------------------------------------------------------

// Reserves and populates up to the lead past the next free offset, a window at a time.
// True when it stopped with work left (a window done and more to do).
bool PrepareAhead() {
  const std::uint64_t next = next_offset.load(std::memory_order_relaxed);
  const std::uint64_t want = next + LeadAt(next);
  std::uint64_t from = touched.load(std::memory_order_relaxed);
  if (from >= want) return false;
  std::uint64_t to = std::min(from + kPrepareWindow, want);
  if (reserved.load(std::memory_order_acquire) < to) {
    EnterCritSec();
    if (mode.load(std::memory_order_relaxed) == kMapped) (void)ReserveUpTo(to);
    ExitCritSec();
  }
  const std::uint64_t end = reserved.load(std::memory_order_acquire) / kPage * kPage;
  if (to > end) to = end;
  if (to <= from) return false;  // no more space: the writers meet the end themselves
  if (!touched.compare_exchange_strong(from, to, std::memory_order_relaxed)) return true;
  Populate(from, to);
  return to < want;
}

void* PreparerMain(void*) {
  // Inside the recorder for good: were a signal delivered here after all, a handler that
  // calls an instrumented function would record nothing and never wait.
  thread_state.busy = true;
  std::uint64_t seen = 0;  // the next free offset when it last looked
  while (!stop_asked.load(std::memory_order_acquire)) {
    wake_word.store(0, std::memory_order_seq_cst);
    bool more = false;
    const std::uint64_t next = next_offset.load(std::memory_order_relaxed);
    const bool mapped = mode.load(std::memory_order_acquire) == kMapped;
    if (mapped) {
      more = PrepareAhead();
      DropBehind();
    }
    if (more || stop_asked.load(std::memory_order_acquire)) continue;
    // Sleeps until woken; while the trace grows it also looks round now and then, to drop
    // what is behind. (A trace that stopped growing needs nothing until a writer wakes it.)
    const timespec idle{0, kIdleWaitNs};
    const bool growing = mapped && next != seen;
    seen = next;
    (void)Futex(&wake_word, FUTEX_WAIT_PRIVATE, 0, growing ? &idle : nullptr);
  }
  return nullptr;
}

}  // namespace

void TouchAhead(std::uint64_t used_end) {
  std::uint64_t from = touched.load(std::memory_order_relaxed);
  if (from >= used_end + kTouchLead) return;
  std::uint64_t to = from + kTouchWindow;
  const std::uint64_t end = reserved.load(std::memory_order_acquire);
  if (to > end) to = end / kPage * kPage;
  if (to <= from) return;
  if (!touched.compare_exchange_strong(from, to, std::memory_order_relaxed)) return;
  Populate(from, to);
}

void WakePreparer() {
  if (wake_word.exchange(1, std::memory_order_seq_cst) == 0)
    (void)Futex(&wake_word, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void AfterChunk(std::uint64_t used_end) {
  if (!preparer_running.load(std::memory_order_relaxed)) {
    TouchAhead(used_end);
    return;
  }
  const std::uint64_t ready = touched.load(std::memory_order_relaxed);
  if (used_end + LeadAt(used_end) / 2 > ready && wake_word.load(std::memory_order_relaxed) == 0)
    WakePreparer();
  // Writers that outrun the preparer (many threads at once) help it, a window each, as
  // they would without it: their faults would otherwise meet the pages it is populating.
  if (used_end + kHelpLead > ready) TouchAhead(used_end);
}

void StartPreparer() {
  sigset_t all, old;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    (void)pthread_attr_setstacksize(&attr, 256 << 10);
    preparer_made = pthread_create(&preparer, &attr, PreparerMain, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (preparer_made) {
    (void)pthread_setname_np(preparer, "hookrec-prep");
    preparer_running.store(true, std::memory_order_release);
  }
}

void StopPreparer() {
  if (!preparer_made) return;
  preparer_made = false;
  stop_asked.store(true, std::memory_order_release);
  WakePreparer();
  (void)pthread_join(preparer, nullptr);
  preparer_running.store(false, std::memory_order_release);
}

void PreparerForkChild() {
  preparer_made = false;
  preparer_running.store(false, std::memory_order_relaxed);
  wake_word.store(0, std::memory_order_relaxed);
  // A trace of the child's own starts with nothing touched, dropped or taken.
  touched.store(0, std::memory_order_relaxed);
  dropped = 0;
  kept_count = 0;
  for (int n = chunk_numbers.load(std::memory_order_relaxed); n > 0; --n)
    chunk_at[n].store(0, std::memory_order_relaxed);
  chunk_numbers.store(0, std::memory_order_relaxed);
}

}  // namespace hookrec
