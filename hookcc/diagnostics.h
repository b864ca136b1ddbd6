// What hookcc says: its own lines on standard error ("hookcc: ..."), the place of the
// first error in a compiler's messages, and the report of what became of each source.
//
// Writes to stderr; not thread-safe beyond what stdio guarantees.
#ifndef HOOKCC_DIAGNOSTICS_H_
#define HOOKCC_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "source.h"

namespace hookcc {

// Writes "hookcc: LINE\n" to standard error.
void Say(const std::string& line);

// The line of the first error that the compiler reported in `path` (1 when none).
int FirstErrorLine(std::string_view diagnostics, const std::string& path);

// The lines that report what became of the sources: a warning for each built plain with
// a warning, and with `verbose` one line for each of the others too.
std::vector<std::string> ReportLines(const std::vector<Source>& sources, bool verbose);

// Says ReportLines().
void Report(const std::vector<Source>& sources, bool verbose);

}  // namespace hookcc

#endif  // HOOKCC_DIAGNOSTICS_H_
