// The mapped recorder's fallback where no mapping can be used (a file system that cannot
// reserve space): one pwrite per record at an offset taken by an atomic add, no lock.
#ifndef HOOK_HOOKREC_WRITE_FALLBACK_H_
#define HOOK_HOOKREC_WRITE_FALLBACK_H_

#include <cstdint>

namespace hookrec {

// Writes one record in mode kWriting. Once a record would cross the file-size limit, read
// again, recording stops: no record is written from there on, so the trace has no gap.
// False when nothing was written.
bool WriteFallback(std::uint16_t index, std::uint32_t time, int thread);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_WRITE_FALLBACK_H_
