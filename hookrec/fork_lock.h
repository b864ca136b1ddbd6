// The lock's part in a fork, the same in both recorders. The thread that forks holds the
// lock across the fork, so that the child gets the recorder's state whole (no other thread
// half-way through a name, a record or a reservation), and is marked as inside the recorder
// meanwhile. A fork from a signal handler that interrupted the recorder on this thread takes
// no lock (it may hold it already): its child records nothing. What "inside the recorder"
// means, and what the child does with its state, is each recorder's own business.
#ifndef HOOK_HOOKREC_FORK_LOCK_H_
#define HOOK_HOOKREC_FORK_LOCK_H_

#include <atomic>

#include "platform.h"

namespace hookrec {

// The calling thread took the lock for its fork.
inline __thread bool fork_locked __attribute__((tls_model("initial-exec")));

// Before the fork (pthread_atfork's prepare): takes the lock, unless the thread is inside
// the recorder already.
inline void ForkLockPrepare(bool inside_recorder) {
  if (inside_recorder) return;
  thread_state.busy = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EnterCritSec();
  fork_locked = true;
}

// In the parent after the fork: gives back what ForkLockPrepare took.
inline void ForkLockParent() {
  if (!fork_locked) return;
  fork_locked = false;
  ExitCritSec();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  thread_state.busy = false;
}

// First in the child, which has one thread: whether the fork took the lock (the child's
// state is whole). The lock is free again, whoever held it in the parent; the thread stays
// marked as inside the recorder until ForkLockChildDone.
inline bool ForkLockChild() {
  const bool whole = fork_locked;
  fork_locked = false;
  ForgetLockHolder();
  return whole;
}

// Last in the child: ends the mark ForkLockPrepare set, where it set one.
inline void ForkLockChildDone(bool whole) {
  if (!whole) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  thread_state.busy = false;
}

}  // namespace hookrec

#endif  // HOOK_HOOKREC_FORK_LOCK_H_
