// The file-size limit (RLIMIT_FSIZE) as the recorder keeps it: read when a file is opened,
// cached, and read again only when a write would cross the cached value, since the program
// may have raised its limit meanwhile. A write that would still cross it is not made: it
// would raise SIGXFSZ, or leave part of a record.
//
// One decision for every write the recorder makes by pwrite (the write recorder's records,
// the mapped recorder's records where it writes them, the name slots); each caller keeps
// its own locking around the re-read.
#ifndef HOOK_HOOKREC_SIZE_LIMIT_H_
#define HOOK_HOOKREC_SIZE_LIMIT_H_

#include <cstdint>

namespace hookrec {

enum class LimitStep {
  kWrite,      // the write ends within the limit: make it
  kReadLimit,  // it would cross the cached limit: read the limit again and decide again
  kStop,       // it crosses the limit just read: write nothing from here on
};

// What to do with a write of size bytes at offset, given limit, the cached limit; fresh
// says that limit was read just now (after a kReadLimit).
constexpr LimitStep StepFor(std::uint64_t offset, std::uint64_t size, std::uint64_t limit,
                            bool fresh) {
  if (offset <= limit && size <= limit - offset) return LimitStep::kWrite;
  return fresh ? LimitStep::kStop : LimitStep::kReadLimit;
}

}  // namespace hookrec

#endif  // HOOK_HOOKREC_SIZE_LIMIT_H_
