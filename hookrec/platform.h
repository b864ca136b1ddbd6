// The recorder's platform layer on Linux: the process-wide lock that recording calls take,
// the monotonic clock, the calling thread's number, the trace-file open, the memory blocks
// the recorder carves its tables from, and the load-time setup.
//
// It stands below the recorders and knows nothing of them: what a fork child or a process
// end does is the recorder's business. Everything here is async-signal-safe: no malloc, no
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

namespace hookrec {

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

struct alignas(64) LockWord {
  std::atomic<std::uint32_t> held;
};
inline LockWord lock_word{};

inline constexpr int kSpins = 256;  // pause rounds between yields

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

__attribute__((noinline)) inline void EnterCritSecSlow() {
  for (;;) {
    for (int i = 0; i < kSpins; ++i) {
      if (lock_word.held.load(std::memory_order_relaxed) == 0 &&
          lock_word.held.exchange(1, std::memory_order_acquire) == 0)
        return;
      Pause();
    }
    sched_yield();
  }
}

inline void EnterCritSec() {
  if (lock_word.held.exchange(1, std::memory_order_acquire) != 0) EnterCritSecSlow();
}

inline void ExitCritSec() {
  lock_word.held.store(0, std::memory_order_release);
}

// In the child of a fork, which has one thread: the lock may have been held by another
// thread of the parent, which the child lacks. Forgets that holder.
inline void ForgetLockHolder() {
  lock_word.held.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Clock: CLOCK_MONOTONIC (milliseconds since boot), read through the vDSO, no system call.

inline std::uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Milliseconds since boot, modulo 2^32.
inline std::uint32_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// ---------------------------------------------------------------------------------------
// Per-thread state, in initial-exec TLS so that reaching it costs no call.
//
// number: 0 until the thread first asks for it; then 1..trace::kMaxThread; -1 when the
// thread found no free number, or after its number was given back at thread exit.
// busy: the thread is inside a recording call. A signal handler that calls an instrumented
// function on this thread meanwhile finds it set and records nothing.

struct ThreadState {
  std::int16_t number;
  bool busy;
};
inline __thread ThreadState thread_state __attribute__((tls_model("initial-exec")));

// Gives the calling thread its number: the next never-used one while there is one, then
// the lowest one whose thread has ended; -1 when all are in use. Called inside the lock.
int TakeThreadNumber();

// The highest number given so far (0 before the first): every number a thread has held is
// in 1..ThreadNumbersGiven(). Inside the lock.
int ThreadNumbersGiven();

// The calling thread's number (1..32767), or -1 if it has none. Called inside the lock
// when the thread has no number yet.
inline int ThreadNumber() {
  const int n = thread_state.number;
  return n != 0 ? n : TakeThreadNumber();
}

// ---------------------------------------------------------------------------------------
// Trace files.

// What a descriptor names: the file's device and inode.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// Opens name in the directory dir (AT_FDCWD: the current directory) for writing
// (read-write when read_write is set), closed on exec, never truncated here. A file this open
// creates (mode 0600, umask applies) is the recorder's own. An existing file is opened without
// following a symlink and without blocking (a FIFO), and kept only when it is a regular file owned
// by the effective user with a single link; otherwise -1, as for any failed open. The descriptor is
// moved out of the low numbers a program opens its own files at (and may close all of, as daemons
// do), and id gets the file's identity.
int OpenTraceFile(int dir, const char* name, bool read_write, FileId& id);

// Whether fd still names the file whose identity is id: false once the program has closed
// it (and perhaps opened a file of its own at the same number) or put another file there
// with dup2. The recorder then never writes, cuts or grows through fd again. One fstat.
bool SameFile(int fd, const FileId& id);

// Where a descriptor is written through once per record, a check before every record would
// cost more than the write itself: the recorders check before every kRecordsPerFileCheck-th
// record, and before the record after a write that failed or fell short (a closed
// descriptor fails with EBADF). A file the program puts at the descriptor's number with
// dup2 may so get up to kRecordsPerFileCheck - 1 records before recording stops.
inline constexpr std::uint64_t kRecordsPerFileCheck = 64;

// The size no write may cross (RLIMIT_FSIZE, read now), so that the recorder never raises
// SIGXFSZ: UINT64_MAX when there is no limit.
std::uint64_t FileSizeLimit();

// Takes an exclusive lock on the open file, without waiting. False only when another open
// of the file (another process recording into the same directory) holds it; a file system
// that cannot lock at all does not stop recording.
bool LockTraceFile(int fd);

// ---------------------------------------------------------------------------------------
// Memory: zero-filled blocks straight from mmap, never freed. nullptr on failure.
void* AllocBlock(std::size_t bytes);

// ---------------------------------------------------------------------------------------
// Makes every other running thread of the process execute a full memory barrier before
// this returns (membarrier), so that a thread's plain store followed by a plain load of a
// flag this thread has set is ordered as if both sides had fenced. False when the kernel
// offers no way to do so. Slow (a system call, perhaps inter-processor interrupts): for
// rare events only.
bool FenceOtherThreads();

// ---------------------------------------------------------------------------------------
// Load-time setup, called once by the recorder's constructor: creates the thread-exit key
// that gives thread numbers back. thread_end, unless null, runs on a thread that ends while
// it holds a number, with that number, before the number is given back. Allocates nothing.
void PlatformLoad(void (*thread_end)(int number));

}  // namespace hookrec

#endif  // HOOK_HOOKREC_PLATFORM_H_
