// The mapped recorder at load, in a fork child and at normal process end.
//
// At normal process end (a destructor, so exit, return from main and dlclose) the process
// that opened and locked the files replaces the mapping with private memory and cuts the
// event file after its last record. A fork child stops recording in the fork handler,
// before it can run anything that records.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "mapped_state.h"
#include "mapping.h"
#include "page_prep.h"
#include "platform.h"
#include "saved_errno.h"
#include "thread_blocks.h"
#include "trace_format.h"
#include "tsc_clock.h"

namespace hookrec {
namespace {

// Fork child: the mapping's pages and the files belong to the parent. Runs right after
// fork, single-threaded, before the child runs anything else: the child's stores go to
// private memory from here on, and it records nothing more.
void ForkChild() {
  ForgetLockHolder();
  PreparerForkChild();
  mode.store(kStopped, std::memory_order_relaxed);
  owner = false;
  map_thread.cur = map_thread.end = nullptr;
  (void)Unshare();
  if (DbxFile >= 0) close(DbxFile);
  if (DbxName.fd >= 0) close(DbxName.fd);
  DbxFile = DbxName.fd = -1;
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

__attribute__((constructor)) void Load() {
  PlatformLoad();
  pthread_atfork(nullptr, nullptr, ForkChild);
  ClockLoad();
  StartPreparer();
}

// At normal process end: only the process that opened and locked the files cuts the event
// file after its last record, once the mapping is private memory (a thread that still
// records can then neither corrupt the file nor fault).
__attribute__((destructor)) void Unload() {
  // A signal handler that ends the process while its thread is inside the recorder (and
  // may hold the lock) leaves the file as a killed run would.
  if (thread_state.busy) return;
  SavedErrno saved;
  // Before the mapping is replaced and the file cut: the preparer touches neither after.
  StopPreparer();
  EnterCritSec();
  const int m = mode.load(std::memory_order_relaxed);
  if (owner && owner_pid == getpid() && m != kClosed) {
    mode.store(kStopped, std::memory_order_release);
    if (map_base != nullptr) {
      std::uint64_t end = next_offset.load(std::memory_order_relaxed);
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
      if (Unshare()) (void)ftruncate(DbxFile, static_cast<off_t>(end));
    }
  }
  ExitCritSec();
}

}  // namespace
}  // namespace hookrec
