// How far apart two words are, for the close matches offered when a name on the command
// line (a function's, an option's) names nothing.
#ifndef HOOKREPORT_EDIT_DISTANCE_H_
#define HOOKREPORT_EDIT_DISTANCE_H_

#include <cstddef>
#include <string_view>

namespace hookreport {

// The Levenshtein distance of a and b (insertions, deletions and substitutions of one
// byte), or limit + 1 as soon as it is known to be greater than `limit`.
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace hookreport

#endif  // HOOKREPORT_EDIT_DISTANCE_H_
