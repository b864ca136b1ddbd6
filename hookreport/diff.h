// --diff: the flat profiles of two runs side by side, matched by function name (indexes
// differ from run to run), with the change of self time, total time and calls, sorted by
// the size of the change of self time, largest first. A function present in one run only
// is a row of the same table, marked "(new)" or "(gone)".
#ifndef HOOKREPORT_DIFF_H_
#define HOOKREPORT_DIFF_H_

#include <map>
#include <set>
#include <string>

#include "flat_profile.h"
#include "output.h"
#include "table_options.h"

namespace hookreport {

// One run's functions by shown name, summed over the threads, and its summary line. `named`
// holds every name of the run's name file: under --focus or --exclude a function of both
// runs may have no calls shown in one, which makes it a row of 0 ms there, not a new one.
struct RunProfile {
  std::map<std::string, Figures> functions;
  std::set<std::string> named;
  std::string summary;
};

RunProfile ProfileOf(const FlatProfile& flat, const NameTable& names, std::string summary);

// `options`' limit and min apply to the rows (min: the larger share of total time of the
// two runs); its sort key is not used (the options refuse --sort with --diff).
void WriteDiff(const RunProfile& base, const RunProfile& run, const TableOptions& options,
               Output& out);

}  // namespace hookreport

#endif  // HOOKREPORT_DIFF_H_
