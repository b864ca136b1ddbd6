// Storing one record of the calling thread in the mapped recorder: into its chunk while it
// has room, else through StoreSlow (a new chunk, or a write in mode kWriting).
#ifndef HOOK_HOOKREC_RECORD_STORE_H_
#define HOOK_HOOKREC_RECORD_STORE_H_

#include <cstdint>

#include "mapped_state.h"
#include "thread_blocks.h"

namespace hookrec {

// False when nothing was recorded (recording has stopped, or stops now).
bool StoreSlow(MapThread& m, std::uint16_t index, std::uint32_t time, int thread);

inline bool Store(MapThread& m, std::uint16_t index, std::uint32_t time, int thread) {
  if (m.cur != m.end) {
    StoreAt(m.cur++, index, time, thread);
    return true;
  }
  return StoreSlow(m, index, time, thread);
}

}  // namespace hookrec

#endif  // HOOK_HOOKREC_RECORD_STORE_H_
