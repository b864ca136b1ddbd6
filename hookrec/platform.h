// The recorder's platform layer on Linux: the process-wide lock that recording calls take,
// the free-running millisecond count, the calling thread's number, the trace-file open,
// the memory blocks the name registry carves its nodes from, and the load-time setup.
//
// It stands below the recorders and knows nothing of them: a recorder passes in what must
// happen in a fork child (PlatLoad). Everything here is async-signal-safe: no malloc, no
// stdio, no locale, no exceptions. Nothing here prints, installs a signal handler, starts
// a thread or reads the environment.
#ifndef HOOK_HOOKREC_PLATFORM_H_
#define HOOK_HOOKREC_PLATFORM_H_

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "trace_format.h"

// ---------------------------------------------------------------------------------------
// Process-wide lock.
//
// Held around the work that must not overlap between threads (in the write recorder, every
// recording call from its first step to its last, around one pwrite of 8 bytes, about a
// microsecond). A waiter spins briefly on a read-only load (the line stays shared in its
// cache until the holder releases), then gives its core away with sched_yield: when threads
// outnumber cores, the holder may be preempted, and waiters that kept spinning would only
// delay its return. The lock word has a cache line of its own so that the recorder's other
// state does not bounce with it.

struct alignas(64) PlatLockWord {
  std::atomic<std::uint32_t> Held;
};
inline PlatLockWord gPlatLock{};

inline constexpr int kPlatSpins = 256;  // pause rounds between yields

inline void PlatPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

__attribute__((noinline)) inline void PlatEnterCritSecSlow() {
  for (;;) {
    for (int i = 0; i < kPlatSpins; ++i) {
      if (gPlatLock.Held.load(std::memory_order_relaxed) == 0 &&
          gPlatLock.Held.exchange(1, std::memory_order_acquire) == 0)
        return;
      PlatPause();
    }
    sched_yield();
  }
}

inline void PlatEnterCritSec() {
  if (gPlatLock.Held.exchange(1, std::memory_order_acquire) != 0) PlatEnterCritSecSlow();
}

inline void PlatExitCritSec() {
  gPlatLock.Held.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Millisecond count: milliseconds since boot (CLOCK_MONOTONIC, read through the vDSO, no
// system call), modulo 2^32.

inline std::uint64_t PlatMonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

inline std::uint32_t PlatMsecs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// ---------------------------------------------------------------------------------------
// Per-thread state, in initial-exec TLS so that reaching it costs no call.
//
// Number: 0 until the thread first asks for it; then 1..trace::kMaxThread; -1 when the
// thread found no free number, or after its number was given back at thread exit.
// Busy: the thread is inside a recording call. A signal handler that calls an instrumented
// function on this thread meanwhile finds it set and records nothing.

struct PlatThreadState {
  std::int16_t Number;
  bool Busy;
};
inline __thread PlatThreadState tPlatThread __attribute__((tls_model("initial-exec")));

// Gives the calling thread its number: the next never-used one while there is one, then
// the lowest one whose thread has ended; -1 when all are in use. Called inside the lock.
int PlatTakeThreadNumber();

// The calling thread's number (1..32767), or -1 if it has none. Called inside the lock
// when the thread has no number yet.
inline int PlatThreadNumber() {
  const int n = tPlatThread.Number;
  return n != 0 ? n : PlatTakeThreadNumber();
}

// ---------------------------------------------------------------------------------------
// Trace files.

// Opens name in the current directory for writing (read-write when read_write is set),
// closed on exec, never truncated here. A file this open creates (mode 0600, umask
// applies) is the recorder's own. An existing file is opened without following a symlink
// and without blocking (a FIFO), and kept only when it is a regular file owned by the
// effective user with a single link; otherwise -1, as for any failed open.
int PlatOpenTraceFile(const char* name, bool read_write);

// The size no write may cross (RLIMIT_FSIZE, read now), so that the recorder never raises
// SIGXFSZ: UINT64_MAX when there is no limit.
std::uint64_t PlatFileSizeLimit();

// Takes an exclusive lock on the open file, without waiting. False only when another open
// of the file (another process recording into the same directory) holds it; a file system
// that cannot lock at all does not stop recording.
bool PlatLockTraceFile(int fd);

// ---------------------------------------------------------------------------------------
// Memory: zero-filled blocks straight from mmap, never freed. nullptr on failure.
void* PlatAllocBlock(std::size_t bytes);

// ---------------------------------------------------------------------------------------
// Load-time setup, called once by the recorder's constructor: creates the thread-exit key
// that gives thread numbers back, and registers the fork child handler, which forgets the
// lock's holder (the child has one thread) and then calls fork_child. Allocates nothing.
void PlatLoad(void (*fork_child)());

#endif  // HOOK_HOOKREC_PLATFORM_H_
