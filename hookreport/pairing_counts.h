// What the pairing stage (pairing.h) mended, as the summary lines report it.
#ifndef HOOKREPORT_PAIRING_COUNTS_H_
#define HOOKREPORT_PAIRING_COUNTS_H_

#include <cstdint>

namespace hookreport {

struct PairingCounts {
  std::uint64_t non_local_exits = 0;  // exits that closed frames above their own
  std::uint64_t unwound = 0;          // the frames they closed
};

}  // namespace hookreport

#endif  // HOOKREPORT_PAIRING_COUNTS_H_
