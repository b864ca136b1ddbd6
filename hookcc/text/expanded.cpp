#include "text/expanded.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <unordered_map>

#include "text/lexer.h"

namespace hookcc {

bool ReadLineMarker(std::string_view line, LineMarker* m) {
  size_t k = 1;
  if (line.empty() || line[0] != '#') return false;
  while (k < line.size() && line[k] == ' ') ++k;
  if (k == 1 || k >= line.size() || line[k] < '0' || line[k] > '9') return false;
  long n = 0;
  for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
    if (n < 100000000) n = n * 10 + (line[k] - '0');
  }
  while (k < line.size() && line[k] == ' ') ++k;
  if (k >= line.size() || line[k] != '"') return false;
  m->line = n;
  m->file.clear();
  m->pseudo = k + 1 < line.size() && line[k + 1] == '<';
  for (++k; k < line.size() && line[k] != '"'; ++k) {
    if (line[k] == '\\' && k + 1 < line.size()) ++k;
    m->file += line[k];
  }
  for (++k; k < line.size();) {
    while (k < line.size() && line[k] == ' ') ++k;
    const size_t word = k;
    while (k < line.size() && line[k] != ' ') ++k;
    const std::string_view flag = line.substr(word, k - word);
    m->enters |= flag == "1";
    m->returns |= flag == "2";
    m->system |= flag == "3";
  }
  return true;
}

bool InSystemDirectory(const std::string& path) {
  const auto under = [](std::string_view p) {
    for (std::string_view dir : {"/usr/include/", "/usr/local/include/"}) {
      if (p.starts_with(dir)) return true;
    }
    return false;
  };
  if (under(path)) return true;
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr && under(real);
}

namespace {

std::string WithoutDotSlash(std::string p) {
  while (p.starts_with("./") && p.size() > 2) p.erase(0, 2);
  return p;
}

}  // namespace

int Expansion::StretchAt(size_t pos) const {
  const auto it = std::upper_bound(stretches.begin(), stretches.end(), pos,
                                   [](size_t p, const Stretch& s) { return p < s.begin; });
  return static_cast<int>(it - stretches.begin()) - 1;
}

int Expansion::FileAt(size_t pos) const {
  const int s = StretchAt(pos);
  return s < 0 ? -1 : stretches[static_cast<size_t>(s)].file;
}

const std::string& Expansion::NameAt(size_t pos) const {
  static const std::string kNone;
  const int s = StretchAt(pos);
  return s < 0 ? kNone : names[static_cast<size_t>(stretches[static_cast<size_t>(s)].shown)];
}

long Expansion::LineAt(size_t pos) const {
  const auto line_of = [this](size_t p) {
    return std::upper_bound(line_starts.begin(), line_starts.end(), p) - line_starts.begin();
  };
  const int s = StretchAt(pos);
  if (s < 0) return static_cast<long>(line_of(pos));
  const Stretch& st = stretches[static_cast<size_t>(s)];
  return st.line + static_cast<long>(line_of(pos) - line_of(st.begin));
}

Expansion ReadExpansion(std::string_view text, const std::vector<uint8_t>& cls,
                        const std::string& source,
                        const std::function<bool(const std::string&)>& selected) {
  Expansion e;
  std::unordered_map<std::string, int> files, names;
  const auto name_index = [&](const std::string& n) {
    auto [it, added] = names.try_emplace(n, static_cast<int>(e.names.size()));
    if (added) e.names.push_back(n);
    return it->second;
  };
  const auto file_index = [&](const std::string& marked, bool system) {
    auto [it, added] = files.try_emplace(marked, static_cast<int>(e.files.size()));
    if (added) {
      ExpandedFile f;
      f.path = WithoutDotSlash(marked);
      f.project = !system && !InSystemDirectory(marked) && selected(f.path);
      e.files.push_back(std::move(f));
    }
    if (system) e.files[static_cast<size_t>(it->second)].project = false;
    return it->second;
  };
  // The source itself is file 0.
  e.files.push_back({WithoutDotSlash(source), true, true});
  // The file of each open inclusion (-1: the compiler's own) and the name its markers last
  // gave it; the source's at the bottom.
  std::vector<int> open{0};
  std::vector<std::string> open_names{source};
  bool found_prologue = false;
  for (size_t at = 0; at < text.size();) {
    e.line_starts.push_back(at);
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    LineMarker m;
    if (text[at] == '#' && (cls[at] & kDirective) &&
        ReadLineMarker(text.substr(at, end - at), &m)) {
      if (m.enters) {
        open.push_back(m.pseudo ? -1 : file_index(m.file, m.system));
        open_names.push_back(m.file);
      } else if (m.returns && open.size() > 1) {
        // Back in the file the marker names: gcc enters a header included again (one
        // without a guard) by a marker without flag 1 at times, so the inclusions left
        // are those above the nearest one of that name (or else the innermost).
        size_t k = open.size() - 1;
        while (k > 0 && open_names[k] != m.file) --k;
        if (open_names[k] != m.file) k = open.size() - 2;
        open.resize(k + 1);
        open_names.resize(k + 1);
      } else if (!m.system) {
        open_names.back() = m.file;  // a #line
      }
      // The compiler's own text and the -include files come first; the marker of the
      // source's first line ends them (gcc does not return from an -include file), and
      // the text hookcc adds goes there.
      if (!found_prologue && !m.enters && !m.returns && m.line == 1 &&
          WithoutDotSlash(m.file) == e.files[0].path) {
        e.prologue = at;
        found_prologue = true;
        open.assign(1, 0);
        open_names.assign(1, m.file);
      }
      // A stretch that a marker flags as a system header's is nobody's file, whatever the
      // inclusion it stands in.
      const int file = m.pseudo || m.system ? -1 : open.back();
      e.stretches.push_back(
          {end < text.size() ? end + 1 : text.size(), file, name_index(m.file), m.line});
    }
    at = end + 1;
  }
  return e;
}

}  // namespace hookcc
