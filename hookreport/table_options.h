// --sort, --limit and --min: which rows the tables of the flat profile, the call graph and
// the diff show, and in which order.
#ifndef HOOKREPORT_TABLE_OPTIONS_H_
#define HOOKREPORT_TABLE_OPTIONS_H_

#include <cstddef>

namespace hookreport {

enum class SortKey { kSelf, kTotal, kCalls, kName, kAvg };

// Sorted by `sort` (largest first, names A to Z), rows whose total time is below min_pct
// percent of all self time left out, then the first `limit` (0: all).
struct TableOptions {
  SortKey sort = SortKey::kSelf;
  std::size_t limit = 0;
  double min_pct = 0;
};

}  // namespace hookreport

#endif  // HOOKREPORT_TABLE_OPTIONS_H_
