// The open-call stacks' slow paths. See open_calls.h.
#include "open_calls.h"

#include <sys/mman.h>

#include <cstddef>

#include "platform.h"
#include "trace_format.h"

namespace hookrec {

// Keeps each thread's stack of open calls as an array of name indexes that starts in the stack's
// own frames and doubles into separate blocks. Once growth fails, the stack is marked lost, and
// pushes and pops here leave it alone. Stacks are found by thread number, in groups allocated on
// first request.
void PushCallSlow(OpenCalls& s, std::uint16_t index) {
  if (s.lost) return;
  const std::uint32_t d = s.depth.load(std::memory_order_relaxed);
  if (s.capacity == 0) {
    s.frames = s.first;
    s.capacity = kFirstFrames;
  } else if (d >= s.capacity) {
    // Twice as deep, in a block of its own; the old block, if not the stack's own frames,
    // goes back (only this thread ever reads it while it is in use).
    const std::uint32_t grown = s.capacity * 2;
    // The first test catches 32-bit wrap in the doubling; the second caps a block at 2^28 frames,
    // 512 MiB.
    auto* frames = grown > s.capacity && grown <= (std::uint32_t{1} << 28)
                       ? static_cast<std::atomic<std::uint16_t>*>(
                             AllocBlock(std::size_t{grown} * sizeof(std::uint16_t)))
                       : nullptr;
    if (frames == nullptr) {
      s.lost = true;
      s.capacity = 0;
      s.depth.store(0, std::memory_order_relaxed);
      return;
    }
    for (std::uint32_t i = 0; i < d; ++i)
      frames[i].store(s.frames[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The old block may go only after its frames are copied; s.first is part of the stack and is
    // never unmapped.
    if (s.frames != s.first) munmap(s.frames, std::size_t{s.capacity} * sizeof(std::uint16_t));
    s.frames = frames;
    s.capacity = grown;
  }
  s.frames[d].store(index, std::memory_order_relaxed);
  s.depth.store(d + 1, std::memory_order_relaxed);
}

// Searches from the innermost call outwards and drops the match with everything above it: popping
// 5 from 3, 5, 7 leaves 3. An index not found changes nothing.
void PopCallSlow(OpenCalls& s, std::uint16_t index) {
  if (s.lost) return;
  for (std::uint32_t d = s.depth.load(std::memory_order_relaxed); d > 0; --d) {
    if (s.frames[d - 1].load(std::memory_order_relaxed) == index) {
      s.depth.store(d - 1, std::memory_order_relaxed);
      return;
    }
  }
}

namespace {

inline constexpr unsigned kStacksPerGroup = 64;
// Rounded so that number kMaxThread itself still has a group.
OpenCalls* stack_groups[(trace::kMaxThread + kStacksPerGroup) / kStacksPerGroup];

}  // namespace

// Number 130 is slot 2 of group 2. Calls must not overlap, since testing and setting the group
// pointer is not atomic. Null when the group cannot be allocated.
OpenCalls* OpenCallsOf(int number) {
  OpenCalls*& group = stack_groups[number / kStacksPerGroup];
  if (group == nullptr)
    group = static_cast<OpenCalls*>(AllocBlock(kStacksPerGroup * sizeof(OpenCalls)));
  return group == nullptr ? nullptr : group + number % kStacksPerGroup;
}

// Never allocates; null means no stack in that group was ever requested.
OpenCalls* OpenCallsIfAny(int number) {
  OpenCalls* group = stack_groups[number / kStacksPerGroup];
  return group == nullptr ? nullptr : group + number % kStacksPerGroup;
}

}  // namespace hookrec
