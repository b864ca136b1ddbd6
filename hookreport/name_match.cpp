/*
 * Resolves a glob given for an option to function indexes. MatchNames marks each match and returns
 * an empty string, or returns an error that carries the near names CloseMatches finds.
 */
#include "name_match.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "edit_distance.h"

namespace hookreport {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string MatchNames(const NameTable& names, const std::string& option,
                       const std::string& pattern, std::vector<bool>& marks) {
  bool any = false;
  for (unsigned i = 0; i <= names.size(); ++i) {
    if (fnmatch(pattern.c_str(), names.Display(i).c_str(), 0) == 0) {
      // Marks are only ever set, so several patterns can add to one vector; it must hold
      // names.size() + 1 entries.
      marks[i] = true;
      any = true;
    }
  }
  if (any) return {};
  std::string error = option + ": no function matches '" + pattern + "'";
  const auto close = CloseMatches(names, pattern);
  for (std::size_t i = 0; i < close.size(); ++i) error += (i ? ", " : " (close: ") + close[i];
  if (!close.empty()) error += ")";
  return error;
}

std::vector<std::string> CloseMatches(const NameTable& names, const std::string& word) {
  // A third of the word may differ, but at least 2 edits: 4 letters allow 2, 12 allow 4.
  const std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
  const std::string lower = Lower(word);
  std::vector<std::pair<std::size_t, std::string>> found;
  for (unsigned i = 1; i <= names.size(); ++i) {
    const std::string name = names.Display(i);
    std::size_t d = EditDistance(lower, Lower(name), limit);
    // Words under three letters are left out here, as they would be contained in too many names.
    if (d > limit && lower.size() >= 3 && Lower(name).find(lower) != std::string::npos) {
      d = limit;  // contains the word: as near as the farthest typo
    }
    if (d <= limit) found.push_back({d, name});
  }
  std::sort(found.begin(), found.end());
  // Equal names have equal distances, so the sort has put duplicates side by side.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && out.size() < 5; ++i) out.push_back(found[i].second);
  return out;
}

}  // namespace hookreport
