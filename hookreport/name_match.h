// Function names given on the command line (--focus, --exclude, --callers, --callees):
// shell-style globs matched against the trace's names, and the close matches offered when
// a name matches none.
#ifndef HOOKREPORT_NAME_MATCH_H_
#define HOOKREPORT_NAME_MATCH_H_

#include <string>
#include <vector>

#include "trace_reader.h"

namespace hookreport {

// Marks in `marks` (by index, sized to trace::kMaxIndex + 1) every index whose shown name
// matches `pattern`. Returns "" when one did, else the usage error for `option`, e.g.
// "--focus: no function matches 'pasre' (close: parse, parser)".
std::string MatchNames(const NameTable& names, const std::string& option,
                       const std::string& pattern, std::vector<bool>& marks);

// Up to five names near `word` (small edit distance, or containing it), nearest first.
std::vector<std::string> CloseMatches(const NameTable& names, const std::string& word);

}  // namespace hookreport

#endif  // HOOKREPORT_NAME_MATCH_H_
