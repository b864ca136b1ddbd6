// The calls open on one thread: the indexes of its recorded entries that have had no exit
// yet, innermost last. Both recorders keep one per thread number, so that the calls still
// open when a thread or the process ends normally can be given their exits.
//
// The stack follows the trace: an entry whose record is in it pushes its index (one store
// and one increment while the stack has room; it grows in the slow path), and an exit whose
// record is in it pops down to the topmost frame with its index, as a reader mends a call
// left by a non-local exit (longjmp); an exit whose index is not on the stack changes
// nothing. When memory for a deeper stack cannot be had, the stack is lost
// for the rest of the thread's life: its calls are then left open at its end, as in a
// killed run, rather than closed wrongly.
//
// Only the thread that owns the stack changes it. Another thread reads it at process end,
// once the owner is known to stand outside the recorder (the recorder's lock or its
// handshake orders the two); the fields are relaxed atomics so that those reads are
// well-defined, and cost a plain load or store each.
#ifndef HOOK_HOOKREC_OPEN_CALLS_H_
#define HOOK_HOOKREC_OPEN_CALLS_H_

#include <atomic>
#include <cstdint>

namespace hookrec {

inline constexpr std::uint32_t kFirstFrames = 48;  // held in the stack itself

// Zero-filled memory is an empty stack.
struct OpenCalls {
  std::atomic<std::uint32_t> depth;    // frames in use
  std::uint32_t capacity;              // frames that `frames` holds; 0 before first use
  std::atomic<std::uint16_t>* frames;  // first, or a larger block
  bool lost;                           // a push found no memory: frames mean nothing
  std::atomic<std::uint16_t> first[kFirstFrames];
};

void PushCallSlow(OpenCalls& s, std::uint16_t index);
void PopCallSlow(OpenCalls& s, std::uint16_t index);

inline void PushCall(OpenCalls& s, std::uint16_t index) {
  const std::uint32_t d = s.depth.load(std::memory_order_relaxed);
  if (d < s.capacity) [[likely]] {
    s.frames[d].store(index, std::memory_order_relaxed);
    s.depth.store(d + 1, std::memory_order_relaxed);
    return;
  }
  PushCallSlow(s, index);
}

inline void PopCall(OpenCalls& s, std::uint16_t index) {
  const std::uint32_t d = s.depth.load(std::memory_order_relaxed);
  if (d != 0 && s.frames[d - 1].load(std::memory_order_relaxed) == index) [[likely]] {
    s.depth.store(d - 1, std::memory_order_relaxed);
    return;
  }
  PopCallSlow(s, index);
}

// Empties the stack for the next thread given its number (its memory is kept).
inline void ResetCalls(OpenCalls& s) {
  s.depth.store(0, std::memory_order_relaxed);
  s.lost = false;
}

// Hands the open calls' indexes to emit, innermost first, and empties the stack; emit
// returns false to stop (the trace cannot take more). Nothing when the stack is lost.
template <class Emit>
void CloseCalls(OpenCalls& s, Emit emit) {
  std::uint32_t d = s.depth.load(std::memory_order_relaxed);
  if (!s.lost) {
    while (d > 0 && emit(s.frames[d - 1].load(std::memory_order_relaxed))) --d;
  }
  ResetCalls(s);
}

// The write recorder's stacks, one per thread number (1..32767), zero-filled when first
// given; nullptr when no memory is to be had. Inside the lock. OpenCallsIfAny gives
// nullptr for a number whose stack was never made.
OpenCalls* OpenCallsOf(int number);
OpenCalls* OpenCallsIfAny(int number);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_OPEN_CALLS_H_
