// The time-stamp-counter clock's parts off the hot path. See tsc_clock.h.
#include "tsc_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace hookrec {

__attribute__((noinline)) std::uint64_t Resync(ClockState& c) {
  const std::uint64_t tsc = ReadTsc();
  const std::uint64_t ns = MonotonicNs();
  c.sync_tsc = tsc;
  c.sync_ns = ns;
  if (ns - load_ns >= kCalibrateNs && tsc > load_tsc) {
    const double mult = static_cast<double>(ns - load_ns) / static_cast<double>(tsc - load_tsc);
    // Below 16 ns a tick, kResyncTicks ticks times the 32.32 rate fits in 64 bits.
    if (mult > 0 && mult < 16) {
      tsc_mult.store(static_cast<std::uint64_t>(mult * 4294967296.0), std::memory_order_relaxed);
    }
  }
  return ns;
}

bool InvariantTscIn(const char* cpuinfo) {
  // The line that starts with "flags".
  const char* line = cpuinfo;
  while (*line != '\0' && !(line[0] == 'f' && line[1] == 'l' && line[2] == 'a' && line[3] == 'g' &&
                            line[4] == 's')) {
    while (*line != '\0' && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  if (*line == '\0') return false;
  // Words after "flags" only, so that the byte before each is in the buffer.
  auto has = [line](const char* word) {
    for (const char* p = line + 5; *p != '\0' && *p != '\n'; ++p) {
      if (p[-1] != ' ' && p[-1] != '\t') continue;
      std::size_t i = 0;
      while (word[i] != '\0' && p[i] == word[i]) ++i;
      if (word[i] == '\0' && (p[i] == ' ' || p[i] == '\n' || p[i] == '\0')) return true;
    }
    return false;
  };
  return has("constant_tsc") && has("nonstop_tsc");
}

namespace {

// Read with plain system calls into a buffer on the stack: no malloc, no stdio.
bool InvariantTsc() {
#if HOOKREC_HAVE_TSC
  char buf[16384];
  const int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t len = 0;
  while (len < sizeof buf - 1) {
    const ssize_t n = read(fd, buf + len, sizeof buf - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  close(fd);
  buf[len] = '\0';
  return InvariantTscIn(buf);
#else
  return false;
#endif
}

}  // namespace

void ClockLoad() {
  use_tsc = InvariantTsc();
  load_tsc = ReadTsc();
  load_ns = MonotonicNs();
}

}  // namespace hookrec
