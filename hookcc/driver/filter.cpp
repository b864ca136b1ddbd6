/*
 * Turns the text of a rule file into an ordered list of rules and answers whether a function name
 * is kept. LoadFilter reads the file and passes its text to ParseFilter, which cuts it into lines
 * and appends each rule that ParseLine accepts to the caller's Filter; Keeps then searches that
 * list. Parsing stops at the first bad line, and the rules read before it stay in the Filter.
 */
#include "driver/filter.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "driver/paths.h"

namespace hookcc {
namespace {

// '\r' counts as a blank, so a CR LF line end is trimmed away; '\n' is absent because ParseFilter
// has already split there.
bool IsFilterBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsFilterBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsFilterBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line without its line end: true with *rule set (or *blank) when it is well formed.
bool ParseLine(std::string_view line, FilterRule* rule, bool* blank) {
  line = Trim(line.substr(0, line.find('#')));
  *blank = line.empty();
  if (*blank) return true;
  size_t word = 0;
  while (word < line.size() && !IsFilterBlank(line[word])) ++word;
  const std::string_view keyword = line.substr(0, word);
  if (keyword != "include" && keyword != "exclude") return false;
  const std::string_view glob = Trim(line.substr(word));
  if (word == line.size() || glob.empty()) return false;
  // Keeps hands the glob to fnmatch as a C string, which would end at a NUL and so match by a
  // shorter pattern.
  for (char c : glob) {
    if (IsFilterBlank(c) || c == '\0') return false;  // one glob, and no NUL in it
  }
  rule->include = keyword == "include";
  rule->glob = std::string(glob);
  return true;
}

}  // namespace

bool Filter::Keeps(std::string_view name) const {
  const std::string n(name);
  // Walks from the end, so the first hit is the last matching rule: with "exclude *" then "include
  // main", main is kept and push falls through to the exclude.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (fnmatch(it->glob.c_str(), n.c_str(), 0) == 0) return it->include;
  }
  return true;
}

std::string Filter::Rules() const {
  std::string text;
  for (const FilterRule& r : rules_) {
    text += r.include ? "include " : "exclude ";
    text += r.glob;
    text += '\n';
  }
  return text;
}

bool ParseFilter(std::string_view text, Filter* filter, int* bad_line) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without '\n' takes all that is left, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    FilterRule rule;
    bool blank = false;
    if (!ParseLine(line, &rule, &blank)) {
      *bad_line = number;
      return false;
    }
    if (!blank) filter->rules().push_back(std::move(rule));
  }
  return true;
}

bool LoadFilter(const char* value, Filter* filter, bool* active, std::string* error) {
  *active = value != nullptr && *value != '\0';
  if (!*active) return true;
  const std::string path = value;
  std::string text;
  if (!ReadFile(path, &text)) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  int bad = 0;
  if (!ParseFilter(text, filter, &bad)) {
    *error = path + ":" + std::to_string(bad) + ": expected 'include GLOB' or 'exclude GLOB'";
    return false;
  }
  return true;
}

}  // namespace hookcc
