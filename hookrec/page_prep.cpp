// Touching pages of the mapping ahead of use. See page_prep.h.
#include "page_prep.h"

#include <errno.h>
#include <sys/mman.h>

#include <atomic>

#include "mapping.h"

namespace hookrec {
namespace {

inline constexpr std::uint64_t kTouchWindow = 128 << 10;  // pages touched at a time
inline constexpr std::uint64_t kTouchLead = 1 << 20;      // how far ahead of use at most
inline constexpr std::uint64_t kPage = 4096;

std::atomic<std::uint64_t> touched{0};   // pages touched up to here
std::atomic<bool> populate_works{true};  // MADV_POPULATE_WRITE is known to the kernel

}  // namespace

void TouchAhead(std::uint64_t used_end) {
  std::uint64_t from = touched.load(std::memory_order_relaxed);
  if (from >= used_end + kTouchLead) return;
  std::uint64_t to = from + kTouchWindow;
  const std::uint64_t end = reserved.load(std::memory_order_acquire);
  if (to > end) to = end / kPage * kPage;
  if (to <= from) return;
  if (!touched.compare_exchange_strong(from, to, std::memory_order_relaxed)) return;
#ifdef MADV_POPULATE_WRITE
  if (populate_works.load(std::memory_order_relaxed) &&
      madvise(map_base + from, to - from, MADV_POPULATE_WRITE) == 0)
    return;
  if (errno == EINVAL) populate_works.store(false, std::memory_order_relaxed);
#endif
  // Touch each page by adding zero to its first word: never changes a record another
  // thread stores there meanwhile.
  for (std::uint64_t at = from; at < to; at += kPage)
    __atomic_fetch_add(reinterpret_cast<std::uint64_t*>(map_base + at), 0, __ATOMIC_RELAXED);
}

}  // namespace hookrec
