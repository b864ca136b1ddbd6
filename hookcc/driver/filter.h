// Function filters: a text file of rules that say which functions are instrumented, by the
// name each is recorded under (names.h). One rule a line, `exclude GLOB` or `include
// GLOB`: the keyword, one or more blanks, and a glob that fnmatch(3) matches, without
// flags, against the whole recorded name. A '#' anywhere starts a comment that runs to the
// end of its line; blanks around the words and blank lines are ignored. The last rule that
// matches a name decides; a name that no rule matches is instrumented. A rule speaks of
// every function of that name, the static ones of every file alike.
//
// HOOKCC_FILTER=FILE names the file; a relative FILE is taken from the directory the
// compile runs in.
//
// Pure functions on their arguments and the file system: thread-safe.
#ifndef HOOKCC_DRIVER_FILTER_H_
#define HOOKCC_DRIVER_FILTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

struct FilterRule {
  bool include = false;
  std::string glob;
};

class Filter {
 public:
  // Whether the function recorded as `name` is instrumented.
  bool Keeps(std::string_view name) const;
  // No rules: every function is kept.
  bool empty() const { return rules_.empty(); }
  // The rules, one `include GLOB` or `exclude GLOB` line each: what the objects depend on.
  std::string Rules() const;

  std::vector<FilterRule>& rules() { return rules_; }
  const std::vector<FilterRule>& rules() const { return rules_; }

 private:
  std::vector<FilterRule> rules_;
};

// Reads the rules of `text`. False when a line is neither blank nor a rule: *bad_line is
// its number (1-based).
bool ParseFilter(std::string_view text, Filter* filter, int* bad_line);

// The filter that HOOKCC_FILTER's value names. `value` null or empty: no filter, *active
// false. False with the message (without "hookcc: ") when the file cannot be read
// ("FILE: No such file or directory") or holds a line that is no rule ("FILE:3: expected
// 'include GLOB' or 'exclude GLOB'").
bool LoadFilter(const char* value, Filter* filter, bool* active, std::string* error);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_FILTER_H_
