// One pwrite per record. See write_fallback.h.
#include "write_fallback.h"

#include <unistd.h>

#include <atomic>

#include "mapped_state.h"
#include "mapping.h"
#include "platform.h"
#include "size_limit.h"
#include "trace_format.h"

namespace hookrec {

namespace {

// Whether DbxFile still names the event file: checked before every kRecordsPerFileCheck-th
// record, and before the next record when this is set (platform.h).
std::atomic<bool> check_next{false};

}  // namespace

bool WriteFallback(std::uint16_t index, std::uint32_t time, int thread) {
  const std::uint64_t at = next_offset.fetch_add(trace::kRecordSize, std::memory_order_relaxed);
  if (at + trace::kRecordSize > event_space_end.load(std::memory_order_relaxed)) {
    // The trace would take more than its share of the disk (mapping.h): it stops here.
    mode.store(kStopped, std::memory_order_release);
    return false;
  }
  if (check_next.load(std::memory_order_relaxed) ||
      at / trace::kRecordSize % kRecordsPerFileCheck == 0) {
    if (!SameFile(DbxFile, event_id)) {
      mode.store(kStopped, std::memory_order_release);
      return false;
    }
    check_next.store(false, std::memory_order_relaxed);
  }
  if (StepFor(at, trace::kRecordSize, file_limit.load(std::memory_order_relaxed), false) !=
      LimitStep::kWrite) {
    // The limit is read again inside the lock, where the mode may also be found stopped.
    EnterCritSec();
    const std::uint64_t limit = FileSizeLimit();
    const bool ok = mode.load(std::memory_order_relaxed) == kWriting &&
                    StepFor(at, trace::kRecordSize, limit, true) == LimitStep::kWrite;
    if (ok) {
      file_limit.store(limit, std::memory_order_relaxed);
    } else {
      mode.store(kStopped, std::memory_order_release);
    }
    ExitCritSec();
    if (!ok) return false;
  }
  trace::Kalvorn k;
  k.Index = index;
  k.Time = time;
  k.Thread = static_cast<std::int16_t>(thread);
  if (pwrite(DbxFile, &k, sizeof k, static_cast<off_t>(at)) != sizeof k)
    check_next.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace hookrec
