// The mapped recorder's page preparation: pages of the mapping are touched a small window
// ahead of use, so that stores rarely meet a page fault.
#ifndef HOOK_HOOKREC_PAGE_PREP_H_
#define HOOK_HOOKREC_PAGE_PREP_H_

#include <cstdint>

namespace hookrec {

// Touches the next window of pages when use has come within a lead of the touched end
// (used_end: the end of the chunk just taken). Any thread, no lock.
void TouchAhead(std::uint64_t used_end);

}  // namespace hookrec

#endif  // HOOK_HOOKREC_PAGE_PREP_H_
