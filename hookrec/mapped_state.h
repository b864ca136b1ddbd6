// The mapped recorder's shared state: the recording mode, the trace files, the event file's
// next free offset and its cached file-size limit. The mapped recorder's units (see
// mapped_recorder.cpp) all work on these.
//
// Guarded by the process-wide lock of platform.h unless atomic; the atomics are read
// without it on the hot path.
#ifndef HOOK_HOOKREC_MAPPED_STATE_H_
#define HOOK_HOOKREC_MAPPED_STATE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "platform.h"
#include "registry.h"
#include "trace_format.h"

namespace hookrec {

enum Mode : int {
  kClosed,   // the event file is not open (yet); entry calls try to open it
  kMapped,   // recording into the mapping
  kWriting,  // no mapping can be used: one pwrite per record (write_fallback.h)
  kStopped,  // recording stopped for good (another process, no space, fork child, exit)
};
inline std::atomic<int> mode{kClosed};

inline int DbxFile = -1;    // the event file, read-write; negative while not open
inline FileId event_id;     // what DbxFile names (platform.h: SameFile)
inline NameFile DbxName;    // the name file; its fd negative while not open
inline bool owner = false;  // this process opened and locked the files
inline pid_t owner_pid = 0;

// The next free byte of the event file: chunks (mapping.h) and written records
// (write_fallback.h) are taken from it by one atomic add.
inline std::atomic<std::uint64_t> next_offset{0};

// Set once when the process ends normally: from then on no thread records (see
// mapped_lifecycle.cpp for the handshake that makes this exact).
inline std::atomic<bool> ending{false};

// In a fork child that records a trace of its own, on the thread that forked: the calls it
// had open at the fork are still to be entered at the start of the child's trace. Cleared
// by the thread's first record once the trace is open (mapped_recorder.cpp).
inline __thread bool enters_inherited __attribute__((tls_model("initial-exec")));

// The file-size limit (size_limit.h), read at open and again before an extent or a write
// would cross it; written inside the lock, read without it by writes in mode kWriting.
inline std::atomic<std::uint64_t> file_limit{UINT64_MAX};

// Stores one record. Relaxed atomic: a plain 8-byte store, visible as such to TSan.
inline void StoreAt(trace::Kalvorn* at, std::uint16_t index, std::uint32_t time, int thread) {
  trace::Kalvorn k;
  k.Index = index;
  k.Time = time;
  k.Thread = static_cast<std::int16_t>(thread);
  std::uint64_t v;
  __builtin_memcpy(&v, &k, sizeof v);
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(at), v, __ATOMIC_RELAXED);
}

}  // namespace hookrec

#endif  // HOOK_HOOKREC_MAPPED_STATE_H_
