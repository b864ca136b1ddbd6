// The recorder's platform layer on Linux: the process-wide lock that every recording call
// holds, the free-running millisecond count, the calling thread's number, the trace-file
// open, the memory blocks the name registry carves its nodes from, and the fork hook.
//
// Included by hookrec.cpp only. Everything here is async-signal-safe: no malloc, no stdio,
// no locale, no exceptions. Nothing here prints, installs a signal handler, starts a thread
// or reads the environment.
#ifndef HOOK_HOOKREC_PLATFORM_H_
#define HOOK_HOOKREC_PLATFORM_H_

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Process-wide lock.
//
// Held by every recording call from its first step to its last, around one pwrite of 8
// bytes (about a microsecond). A waiter spins briefly on a read-only load (the line stays
// shared in its cache until the holder releases), then gives its core away with
// sched_yield: when threads outnumber cores, the holder may be preempted, and waiters that
// kept spinning would only delay its return. The lock word has a cache line of its own so
// that the recorder's other state does not bounce with it.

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

// Forgets a holder that does not exist any more: only for the child of a fork, which has
// one thread, while the lock may have been held by another thread of the parent.
inline void PlatResetCritSec() {
  gPlatLock.Held.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Millisecond count: milliseconds since boot (CLOCK_MONOTONIC, read through the vDSO, no
// system call), modulo 2^32.

inline std::uint32_t PlatMsecs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// ---------------------------------------------------------------------------------------
// Per-thread state, in initial-exec TLS so that reaching it costs no call.
//
// Number: 0 until the thread first asks for it; then 1..kPlatMaxThread; -1 when the thread
// found no free number, or after its number was given back at thread exit.
// Busy: the thread is inside a recording call. A signal handler that calls an instrumented
// function on this thread meanwhile finds it set and records nothing.

struct PlatThreadState {
  std::int16_t Number;
  bool Busy;
};
inline __thread PlatThreadState tPlatThread __attribute__((tls_model("initial-exec")));

inline constexpr int kPlatMaxThread = 32767;

// Numbers in use, one bit each (bit n for number n). Set by PlatTakeThreadNumber inside the
// lock; cleared by the thread-exit destructor, which does not take the lock, hence atomic.
inline std::atomic<std::uint64_t> gPlatThreadsInUse[(kPlatMaxThread + 1) / 64]{};
inline int gPlatNextThread = 1;  // next never-used number; guarded by the lock
inline pthread_key_t gPlatThreadKey;
inline bool gPlatThreadKeyMade = false;

// Thread-exit destructor: gives the number back and leaves the thread without one, so a
// later instrumented call on the dying thread (another destructor) records nothing.
inline void PlatGiveThreadNumber(void* value) {
  const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(value));
  if (n > 0 && n <= kPlatMaxThread)
    gPlatThreadsInUse[n / 64].fetch_and(~(std::uint64_t{1} << (n % 64)), std::memory_order_release);
  tPlatThread.Number = -1;
}

// Gives the calling thread its number: the next never-used one while there is one, then
// the lowest one whose thread has ended; -1 when all are in use. Called inside the lock.
__attribute__((noinline)) inline int PlatTakeThreadNumber() {
  int n = -1;
  if (gPlatNextThread <= kPlatMaxThread) {
    n = gPlatNextThread++;
  } else {
    for (int w = 0; w < (kPlatMaxThread + 1) / 64 && n < 0; ++w) {
      std::uint64_t used = gPlatThreadsInUse[w].load(std::memory_order_acquire);
      if (w == 0) used |= 1;  // number 0 is never given
      if (~used != 0) n = w * 64 + __builtin_ctzll(~used);
    }
  }
  if (n > 0) {
    gPlatThreadsInUse[n / 64].fetch_or(std::uint64_t{1} << (n % 64), std::memory_order_relaxed);
    // The key's value is what the destructor gives back; without a key (its creation
    // failed at load) numbers are simply never given again.
    if (gPlatThreadKeyMade)
      pthread_setspecific(gPlatThreadKey, reinterpret_cast<void*>(static_cast<std::intptr_t>(n)));
  }
  tPlatThread.Number = static_cast<std::int16_t>(n);
  return n;
}

// The calling thread's number (1..32767), or -1 if it has none. Called inside the lock.
inline int PlatThreadNumber() {
  const int n = tPlatThread.Number;
  return n != 0 ? n : PlatTakeThreadNumber();
}

// ---------------------------------------------------------------------------------------
// Trace files.

// Opens name in the current directory for writing: created with mode 0600 (umask applies)
// when missing, never truncated here, never through a symlink, closed on exec.
inline int PlatOpenTraceFile(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Takes an exclusive lock on the open file, without waiting. False only when another open
// of the file (another process recording into the same directory) holds it; a file system
// that cannot lock at all does not stop recording.
inline bool PlatLockTraceFile(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK && errno != EAGAIN;
  }
}

// ---------------------------------------------------------------------------------------
// Memory: zero-filled blocks straight from mmap, never freed. nullptr on failure.

inline void* PlatAllocBlock(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// ---------------------------------------------------------------------------------------
// Load-time setup: the thread-exit key and the fork hook. Neither allocates.

void DbxForkChild();  // the recorder's own part of the fork child handler

__attribute__((constructor, used)) static void PlatLoad() {
  gPlatThreadKeyMade = pthread_key_create(&gPlatThreadKey, PlatGiveThreadNumber) == 0;
  pthread_atfork(nullptr, nullptr, [] {
    PlatResetCritSec();
    DbxForkChild();
  });
}

#endif  // HOOK_HOOKREC_PLATFORM_H_
