// What hookcc says: its own lines on standard error ("hookcc: ..."), the place of the
// first error in a compiler's messages, and the report of what became of each source.
//
// Writes to stderr; not thread-safe beyond what stdio guarantees.
#ifndef HOOKCC_DRIVER_DIAGNOSTICS_H_
#define HOOKCC_DRIVER_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "driver/source.h"

namespace hookcc {

// Writes "hookcc: LINE\n" to standard error.
void Say(const std::string& line);

// The line of the first error that the compiler reported in `path` (1 when none).
int FirstErrorLine(std::string_view diagnostics, const std::string& path);

// The lines that report what became of the sources: a warning for each source built plain
// with a warning and for each definition left plain in an instrumented source (one in an
// included file only with `verbose`, at its own file and line), and with `verbose` one
// line for every source: "FILE: N of M functions instrumented", followed by
// " (K in included files: PATH N, ...)" naming at most five files (", +N more"), or why
// it was built plain. `object`, when not empty, is named in each warning (a source compiled
// twice, into a static and a shared object, then gets a warning for each).
std::vector<std::string> ReportLines(const std::vector<Source>& sources, bool verbose,
                                     const std::string& object = {});

// Says ReportLines().
void Report(const std::vector<Source>& sources, bool verbose, const std::string& object = {});

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_DIAGNOSTICS_H_
