/*
 * Reads filter rules from text, finds the rule that decides a name, and builds globs for exact
 * names. ParseFilter cuts the text into lines and lets ParseLine judge each; the rules keep their
 * file order, which DecidingRule relies on.
 */
#include "filter_file.h"

#include <fnmatch.h>

namespace hookreport {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line without its end: true with *rule set, or *blank, when it is well formed.
bool ParseLine(std::string_view line, FilterRule* rule, bool* blank) {
  // Without a '#', find gives npos and substr keeps the whole line.
  line = Trim(line.substr(0, line.find('#')));
  *blank = line.empty();
  if (*blank) return true;
  std::size_t word = 0;
  while (word < line.size() && !IsBlank(line[word])) ++word;
  const std::string_view keyword = line.substr(0, word);
  if (keyword != "include" && keyword != "exclude") return false;
  const std::string_view glob = Trim(line.substr(word));
  if (glob.empty()) return false;
  for (const char c : glob) {
    if (IsBlank(c) || c == '\0') return false;  // one glob, without a NUL
  }
  rule->include = keyword == "include";
  rule->glob = std::string(glob);
  return true;
}

}  // namespace

// Stops at the first bad line; rules from the lines before it are already in *rules by then.
bool ParseFilter(std::string_view text, std::vector<FilterRule>* rules, int* bad_line) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    FilterRule rule;
    bool blank = false;
    if (!ParseLine(line, &rule, &blank)) {
      *bad_line = number;
      return false;
    }
    if (!blank) rules->push_back(std::move(rule));
  }
  return true;
}

const FilterRule* DecidingRule(const std::vector<FilterRule>& rules, const std::string& name) {
  // Goes backwards, so the first hit is the last matching rule. The returned pointer is into
  // `rules` and lasts only while that vector is unchanged.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (fnmatch(it->glob.c_str(), name.c_str(), 0) == 0) return &*it;
  }
  return nullptr;
}

std::string GlobFor(std::string_view name) {
  std::string glob;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ' || c == '#') return {};
    // Escaped, so the name a*b becomes a\*b and matches only itself.
    if (c == '*' || c == '?' || c == '[' || c == '\\') glob += '\\';
    glob += c;
  }
  return glob;
}

}  // namespace hookreport
