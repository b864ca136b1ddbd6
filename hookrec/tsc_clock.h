// The mapped recorder's clock: milliseconds of CLOCK_MONOTONIC, modulo 2^32, read without
// a call into the vDSO on most calls. Where the processor has an invariant time-stamp
// counter (constant_tsc and nonstop_tsc), a thread reads the counter and interpolates from
// its last synchronisation with CLOCK_MONOTONIC, at least once a millisecond of counter
// time; the counter's rate is calibrated against CLOCK_MONOTONIC from the library's load
// on. A thread's time never goes backwards.
//
// Stands beside the platform layer and, like it, knows nothing of the recorder: each
// thread hands in its own ClockState.
#ifndef HOOK_HOOKREC_TSC_CLOCK_H_
#define HOOK_HOOKREC_TSC_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define HOOKREC_HAVE_TSC 1
#else
#define HOOKREC_HAVE_TSC 0
#endif

namespace hookrec {

// One thread's clock: its last synchronisation and its last reading. Zero is a valid start.
struct ClockState {
  std::uint64_t sync_tsc;
  std::uint64_t sync_ns;
  std::uint32_t last_ms;
};

inline bool use_tsc = false;                     // set at load
inline std::uint64_t load_tsc = 0, load_ns = 0;  // the calibration's start, set at load
inline std::atomic<std::uint64_t> tsc_mult{0};   // ns per tick, 32.32 fixed point; 0 = not yet

inline constexpr std::uint64_t kResyncNs = 1000000;  // interpolate at most this far
inline constexpr std::uint64_t kResyncTicks = std::uint64_t{1} << 28;  // and this many ticks
inline constexpr std::uint64_t kCalibrateNs = 10000000;  // rate measured over >= 10 ms

inline std::uint64_t ReadTsc() {
#if HOOKREC_HAVE_TSC
  return __rdtsc();
#else
  return 0;
#endif
}

// Synchronises c with CLOCK_MONOTONIC, calibrating the rate when enough time has passed
// since load; returns the nanoseconds read.
std::uint64_t Resync(ClockState& c);

// The thread's time in milliseconds, modulo 2^32.
inline std::uint32_t ClockMs(ClockState& c) {
  std::uint64_t ns;
  if (!use_tsc) {
    ns = MonotonicNs();
  } else {
    const std::uint64_t mult = tsc_mult.load(std::memory_order_relaxed);
    const std::uint64_t ticks = ReadTsc() - c.sync_tsc;  // huge if the counter went back
    const std::uint64_t since = (ticks * mult) >> 32;
    ns = mult != 0 && ticks < kResyncTicks && since < kResyncNs ? c.sync_ns + since : Resync(c);
  }
  std::uint32_t ms = static_cast<std::uint32_t>(ns / 1000000);
  if (static_cast<std::int32_t>(ms - c.last_ms) < 0) ms = c.last_ms;  // never backwards
  c.last_ms = ms;
  return ms;
}

// Whether the text of /proc/cpuinfo (zero-terminated) says the counter is invariant: its
// first flags line names both constant_tsc and nonstop_tsc.
bool InvariantTscIn(const char* cpuinfo);

// Load-time setup: reads /proc/cpuinfo and starts the calibration.
void ClockLoad();

}  // namespace hookrec

#endif  // HOOK_HOOKREC_TSC_CLOCK_H_
