// The platform layer's parts off the hot path: thread numbers, opening and locking the
// trace files, memory blocks, load-time setup. See platform.h.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hookrec {
namespace {

constexpr int kMaxThread = trace::kMaxThread;

// Numbers in use, one bit each (bit n for number n). Set by TakeThreadNumber inside the
// lock; cleared by the thread-exit destructor, which does not take the lock, hence atomic.
std::atomic<std::uint64_t> threads_in_use[(kMaxThread + 1) / 64]{};
int next_thread = 1;  // next never-used number; guarded by the lock
pthread_key_t thread_key;
bool thread_key_made = false;
void (*thread_end_hook)(int) = nullptr;  // set once at load

// Thread-exit destructor: lets the recorder end the thread's calls, then gives the number
// back and leaves the thread without one, so a later instrumented call on the dying thread
// (another destructor) records nothing.
void GiveThreadNumber(void* value) {
  const int n = static_cast<int>(reinterpret_cast<std::intptr_t>(value));
  if (n > 0 && n <= kMaxThread && thread_end_hook != nullptr) thread_end_hook(n);
  if (n > 0 && n <= kMaxThread)
    threads_in_use[n / 64].fetch_and(~(std::uint64_t{1} << (n % 64)), std::memory_order_release);
  thread_state.number = -1;
}

// Moves fd to a number near the top of the descriptor limit (the lowest free one from
// there on), closed on exec; where none is free there, fd stays where it is.
int MoveHigh(int fd) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur < 64)
    return fd;
  const rlim_t top = rl.rlim_cur > 65536 ? 65536 : rl.rlim_cur;
  for (const rlim_t from : {top - 16, top - 64, top / 2}) {
    if (static_cast<rlim_t>(fd) >= from) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(from));
    if (high >= 0) {
      close(fd);
      return high;
    }
  }
  return fd;
}

}  // namespace

bool SameFile(int fd, const FileId& id) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

int TakeThreadNumber() {
  int n = -1;
  if (next_thread <= kMaxThread) {
    n = next_thread++;
  } else {
    for (int w = 0; w < (kMaxThread + 1) / 64 && n < 0; ++w) {
      std::uint64_t used = threads_in_use[w].load(std::memory_order_acquire);
      if (w == 0) used |= 1;  // number 0 is never given
      if (~used != 0) n = w * 64 + __builtin_ctzll(~used);
    }
  }
  if (n > 0) {
    threads_in_use[n / 64].fetch_or(std::uint64_t{1} << (n % 64), std::memory_order_relaxed);
    // The key's value is what the destructor gives back; without a key (its creation
    // failed at load) numbers are simply never given again.
    if (thread_key_made)
      pthread_setspecific(thread_key, reinterpret_cast<void*>(static_cast<std::intptr_t>(n)));
  }
  thread_state.number = static_cast<std::int16_t>(n);
  return n;
}

int OpenTraceFile(int dir, const char* name, bool read_write, FileId& id) {
  // O_NONBLOCK: a FIFO planted under the name must not block the open; regular files
  // ignore the flag, and it is cleared once the file is known to be one.
  const int flags = (read_write ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // A file that vanishes between the two opens is looked for again, a few times only.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = openat(dir, name, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EEXIST) return -1;
      fd = openat(dir, name, flags);
      if (fd < 0) {
        if (errno == ENOENT || errno == EINTR) continue;
        return -1;
      }
      // Not created by this open: only a regular file of ours with a single name is ever
      // written (never a FIFO or device, a hard link to another file, or a file planted by
      // another user).
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
          st.st_uid != geteuid()) {
        close(fd);
        return -1;
      }
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return -1;
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return MoveHigh(fd);
  }
  return -1;
}

std::uint64_t FileSizeLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(rl.rlim_cur);
}

bool LockTraceFile(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK && errno != EAGAIN;
  }
}

void* AllocBlock(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int ThreadNumbersGiven() {
  return next_thread - 1;
}

bool FenceOtherThreads() {
  // The expedited form needs the process registered first; the global one does without,
  // at the cost of waiting for every processor to pass a quiescent state.
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return true;
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return true;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0;
}

void PlatformLoad(void (*thread_end)(int number)) {
  thread_end_hook = thread_end;
  thread_key_made = pthread_key_create(&thread_key, GiveThreadNumber) == 0;
}

}  // namespace hookrec
