// A consumer's state per thread (or lane), found by its number: one look-up in a FlatMap,
// the states in a deque, so that a reference to one stays valid as threads are added. Not
// thread-safe.
#ifndef HOOKREPORT_THREAD_TABLE_H_
#define HOOKREPORT_THREAD_TABLE_H_

#include <cstdint>
#include <deque>

#include "flat_map.h"

namespace hookreport {

template <class T>
class ThreadTable {
 public:
  // The thread's state, made (value-initialised) the first time the number is met.
  T& operator[](int thread) {
    const auto at = slot_.FindOrInsert(static_cast<std::uint64_t>(thread),
                                       static_cast<std::uint32_t>(states_.size()));
    if (at == states_.size()) states_.emplace_back();
    return states_[at];
  }
  // In the order the threads were met.
  auto begin() { return states_.begin(); }
  auto end() { return states_.end(); }

 private:
  FlatMap slot_;  // thread number -> position in states_
  std::deque<T> states_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_THREAD_TABLE_H_
