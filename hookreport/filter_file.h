// Function filter files, as hookcc's HOOKCC_FILTER reads them: one rule a line,
// `exclude GLOB` or `include GLOB` (the keyword, one or more blanks, one glob that
// fnmatch(3) matches without flags against the whole recorded name); a '#' anywhere starts
// a comment to the end of its line; blanks around the words and blank lines are ignored.
// The last rule that matches a name decides; a name no rule matches is instrumented.
// Pure functions: thread-safe.
#ifndef HOOKREPORT_FILTER_FILE_H_
#define HOOKREPORT_FILTER_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hookreport {

// What hookreport --make-filter leaves out (see make_filter.h): functions of at least
// min_calls calls whose calls under kLongCallMs last at most max_per_call_us on average
// and whose calls of kLongCallMs or more are at most max_long_pct percent of their calls.
inline constexpr std::uint64_t kLongCallMs = 2;  // a call of 2 ms took more than 1 ms
struct FilterCriteria {
  std::uint64_t min_calls = 10000;
  double max_per_call_us = 1.0;
  double max_long_pct = 0.01;
};

struct FilterRule {
  bool include = false;
  std::string glob;
};

// The rules of `text`; false when a line is neither blank nor a rule, with *bad_line its
// number (from 1).
bool ParseFilter(std::string_view text, std::vector<FilterRule>* rules, int* bad_line);

// The rule that decides `name` (the last that matches), or null when none does.
const FilterRule* DecidingRule(const std::vector<FilterRule>& rules, const std::string& name);

// A glob that matches exactly `name` (fnmatch's special characters escaped), or "" when no
// rule can name it (a blank, a '#' or a control byte in it).
std::string GlobFor(std::string_view name);

}  // namespace hookreport

#endif  // HOOKREPORT_FILTER_FILE_H_
