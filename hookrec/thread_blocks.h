// The mapped recorder's per-thread state: in TLS, the thread's current chunk of the event
// file; in a block per thread number, its clock and its name cache.
//
// A number's block passes to the next thread given that number, which starts from the old
// thread's last time and cache; only one live thread holds a number at a time.
#ifndef HOOK_HOOKREC_THREAD_BLOCKS_H_
#define HOOK_HOOKREC_THREAD_BLOCKS_H_

#include <cstdint>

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
  NameCacheEntry cache[kNameCache];
};

// In TLS: the thread's current chunk [cur, end) in the mapping (both null while it has
// none), its thread number's block, and whether it has had a chunk yet.
struct MapThread {
  trace::Kalvorn* cur;
  trace::Kalvorn* end;
  ThreadBlock* block;
  bool had_chunk;
};
inline __thread MapThread map_thread __attribute__((tls_model("initial-exec")));

// The block of thread number `number` (1..32767), zero-filled when first given; nullptr
// when no memory is to be had. Inside the lock.
ThreadBlock* BlockOf(int number);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_THREAD_BLOCKS_H_
