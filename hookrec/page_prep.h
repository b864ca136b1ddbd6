// The mapped recorder's page preparation: the kernel's work of reserving file space and of
// populating and zeroing page-cache pages is done ahead of the writers, and the pages they
// are done with leave the process, so that neither is charged to the calls that happen to
// meet them and resident memory stays bounded whatever the trace's size.
//
// The preparer is one thread, created by the library's constructor with every signal
// blocked (it is born with them blocked, so no handler ever runs on it). It calls nothing
// instrumented, records nothing and takes no thread number. While the recorder maps:
//   - it keeps the file reserved (mapping.h) and the pages populated (MADV_POPULATE_WRITE)
//     a lead past the next free offset, a window at a time: the lead grows with the trace
//     (as large as the trace, from 1 MiB up to 8 MiB), so a short run keeps little
//     resident and a long one keeps well ahead of its writers;
//   - behind the writers it drops the pages of the mapping from the process
//     (MADV_DONTNEED: the data stays in the page cache and the file, so a kill still leaves
//     every record), except the pages some thread's current chunk lies in, which it tries
//     again later: an idle thread may hold its chunk in an old page for a long time.
// Writers wake it (a futex) when their use comes within half the lead of the populated
// end, and help it (a small window each) when they come within 256 KiB of it: many threads
// at once can outrun one preparer. Where it does not run (a fork child, a failed creation) writers
// touch a small window ahead themselves, as TouchAhead does, and nothing is dropped.
//
// The process end and unload stop it (StopPreparer) before the mapping is replaced and the
// file cut: it never grows or touches the file after that.
#ifndef HOOK_HOOKREC_PAGE_PREP_H_
#define HOOK_HOOKREC_PAGE_PREP_H_

#include <atomic>
#include <cstdint>

#include "trace_format.h"

namespace hookrec {

inline constexpr std::uint64_t kPage = 4096;
inline constexpr std::uint64_t kSmallestLead = 1 << 20;
inline constexpr std::uint64_t kPrepareLead = std::uint64_t{8} << 20;    // populated ahead at most
inline constexpr std::uint64_t kPrepareWindow = std::uint64_t{1} << 20;  // one madvise

// How far ahead of the next free offset `next` pages are populated.
constexpr std::uint64_t LeadAt(std::uint64_t next) {
  return next < kSmallestLead ? kSmallestLead : next > kPrepareLead ? kPrepareLead : next;
}

// Pages populated up to here (bytes from the file's start).
inline std::atomic<std::uint64_t> touched{0};
// The preparer runs: writers leave page work to it.
inline std::atomic<bool> preparer_running{false};

// ---- where each thread's current chunk lies ---------------------------------------------
//
// chunk_at[n] for thread number n: 0 none; at + 1 for a chunk at offset at; kTaking | lb
// while the thread is taking a chunk, which will lie at lb or later. Written by the thread
// itself, read by the preparer. Sequentially consistent with the add on the next free
// offset: a preparer that read the next free offset and then finds no kTaking knows every
// chunk below that offset that is still some thread's current one.
inline constexpr std::uint64_t kTaking = std::uint64_t{1} << 63;
inline std::atomic<std::uint64_t> chunk_at[trace::kMaxThread + 1];
inline std::atomic<int> chunk_numbers{0};  // the highest thread number ever noted

inline void NoteTaking(int number, std::uint64_t lower_bound) {
  int seen = chunk_numbers.load(std::memory_order_relaxed);
  while (number > seen &&
         !chunk_numbers.compare_exchange_weak(seen, number, std::memory_order_seq_cst)) {
  }
  chunk_at[number].store(kTaking | lower_bound, std::memory_order_seq_cst);
}

inline void NoteChunk(int number, std::uint64_t at) {
  chunk_at[number].store(at + 1, std::memory_order_release);
}

// The thread has no chunk (any more): it took none, or it ends.
inline void NoteNoChunk(int number) {
  chunk_at[number].store(0, std::memory_order_release);
}

// Writers, when a chunk taken ends at used_end: with the preparer running, wake it when use
// comes within half the lead of the populated end, and touch the next small window too when
// use has nearly caught up with it; without the preparer, touch the next small window when
// use comes within a lead of the touched end. Any thread, no lock.
void AfterChunk(std::uint64_t used_end);

// Touches the next small window of pages (the writers' own preparation). No lock.
void TouchAhead(std::uint64_t used_end);

// Wakes the preparer (the files were opened, or recording stopped). Any thread.
void WakePreparer();

// The library's constructor: creates the preparer with every signal blocked. Nothing
// happens when creation fails: writers prepare their own pages.
void StartPreparer();

// Stops the preparer and waits until it has ended; then nothing of it touches the mapping
// or the file. Outside the lock (it may be waiting for the lock). Idempotent.
void StopPreparer();

// In a fork child: the preparer is the parent's, the child has none; nothing of the
// parent's file is touched or taken for the child.
void PreparerForkChild();

}  // namespace hookrec

#endif  // HOOK_HOOKREC_PAGE_PREP_H_
