// The one-line summaries: what the numbers of a text report are (threads, wall-clock span,
// calls, records), and --check's verdict on a sound trace.
#ifndef HOOKREPORT_SUMMARY_H_
#define HOOKREPORT_SUMMARY_H_

#include <cstdint>
#include <string>

#include "pairing_counts.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

class TraceReader;

// A span of milliseconds as a reader wants it: "850 ms", "1.68 s", "12.3 min".
std::string FormatSpan(std::uint64_t ms);

// "2 threads (spans 1: 1.00 s, 2: 255 ms), 1.00 s wall, 7 calls, 28 records; times summed
// over threads". A thread's span runs from its first record to its last, whether it ran or
// waited meanwhile; the spans are listed for up to 8 threads. `summed` says that the
// report's figures add up the threads. Non-local exits are counted when there were any.
// With processes, it starts with them and each one's span on the common timeline, the
// first up to 8 of them: "3 processes (12041: 0-607 ms, 12042: 2-610 ms, 12043: 3-611 ms),
// 3 threads, 611 ms wall, ...".
std::string SummaryLine(const Timeline& timeline, const PairingCounts& counts, std::uint64_t calls,
                        bool summed);

// "" or the lines (each ending in a newline) that say which traces are still being
// recorded, which a report writes first: "trace still being recorded by process 12345:
// read up to now" (with several traces, "trace 12041 still being recorded ...").
std::string LiveLines(const Timeline& timeline);

// "trace OK: 28 records, 2 threads, 3 names[, 1 non-local exit (3 frames unwound)]".
std::string CheckLine(const TraceReader& reader, std::size_t names, const PairingCounts& counts);

}  // namespace hookreport

#endif  // HOOKREPORT_SUMMARY_H_
