// The mapped recorder's per-thread state: in TLS, the thread's current chunk of the event
// file; in a block per thread number, its clock, its open calls, whether it is inside a
// recording call, and its name cache.
//
// A number's block passes to the next thread given that number, which starts from the old
// thread's last time and cache and an empty stack; only one live thread holds a number at a
// time. The blocks are never freed, so that the process's end can visit every number's.
#ifndef HOOK_HOOKREC_THREAD_BLOCKS_H_
#define HOOK_HOOKREC_THREAD_BLOCKS_H_

#include <atomic>
#include <cstdint>

#include "mapped_state.h"
#include "open_calls.h"
#include "platform.h"
#include "trace_format.h"
#include "tsc_clock.h"

namespace hookrec {

// The name cache: the index a name was given, by the address it was passed at.
struct NameCacheEntry {
  const char* key;  // the address the name was passed at
  std::uint16_t index;
};
inline constexpr unsigned kNameCache = 64;

struct alignas(64) ThreadBlock {
  ClockState clock;
  // Set around each record and each change of `calls` (the handshake with the process's
  // end, mapped_lifecycle.cpp).
  std::atomic<std::uint8_t> inside;
  OpenCalls calls;
  NameCacheEntry cache[kNameCache];
};

// In TLS: the thread's current chunk [cur, end) in the mapping (both null while it has
// none), its thread number's block, its number (a copy of thread_state.number, beside the
// rest the hot path reads), and whether it has had a chunk yet.
struct MapThread {
  trace::Kalvorn* cur;
  trace::Kalvorn* end;
  ThreadBlock* block;
  int number;
  bool had_chunk;
};
inline __thread MapThread map_thread __attribute__((tls_model("initial-exec")));

// Whether the calling thread is inside the recorder: in a recording call or another of
// the recorder's steps (thread_state.busy, set by every step off the hot path), or in the
// hot path's record (its block's `inside`). A signal handler that interrupts it then
// records nothing and never waits for the lock.
inline bool InsideRecorder() {
  const ThreadBlock* b = map_thread.block;
  return thread_state.busy || (b != nullptr && b->inside.load(std::memory_order_relaxed) != 0);
}

// Marks the block as inside a record and tells whether the thread may record: false once
// the process is ending. The store comes before the load; the process's end orders them on
// the hardware (mapped_lifecycle.cpp), so only the compiler is held here.
inline bool EnterRecord(ThreadBlock& b) {
  b.inside.store(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return !ending.load(std::memory_order_relaxed);
}

inline void LeaveRecord(ThreadBlock& b) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  b.inside.store(0, std::memory_order_release);
}

// The block of thread number `number` (1..32767), zero-filled when first given; nullptr
// when no memory is to be had. Inside the lock.
ThreadBlock* BlockOf(int number);

// The block of `number` if it was ever made, else nullptr; allocates nothing.
ThreadBlock* BlockIfAny(int number);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_THREAD_BLOCKS_H_
