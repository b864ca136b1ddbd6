// The flat profile: per function (and per thread with --threads) its self time, its
// inclusive time, counted once per outermost call so that recursion is not counted twice,
// and its number of calls. The figures are the reader's per-(thread, index) pairs, so the
// profile keeps nothing per record or per call path.
#ifndef HOOKREPORT_FLAT_PROFILE_H_
#define HOOKREPORT_FLAT_PROFILE_H_

#include <cstdint>
#include <vector>

#include "output.h"
#include "trace_reader.h"

namespace hookreport {

// Writes the table for all threads and, with per_thread, one table per thread after it.
void WriteFlatProfile(const TraceReader& reader, bool per_thread, Output& out);

}  // namespace hookreport

#endif  // HOOKREPORT_FLAT_PROFILE_H_
