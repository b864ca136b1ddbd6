// Counts as the reports print them.
#ifndef HOOKREPORT_GROUPED_H_
#define HOOKREPORT_GROUPED_H_

#include <cstdint>
#include <string>

namespace hookreport {

// n with a comma between groups of three digits: "358,146".
std::string Grouped(std::uint64_t n);

}  // namespace hookreport

#endif  // HOOKREPORT_GROUPED_H_
