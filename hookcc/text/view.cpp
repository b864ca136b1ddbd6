#include "text/view.h"

#include <algorithm>

#include "text/lexer.h"

namespace hookcc {
namespace {

constexpr char kNeutral = 'x';

// 'c' or '\c' with nothing else, and no splice.
bool SimpleChar(std::string_view lit) {
  if (lit.size() == 3) return lit[2] == '\'' && lit[1] != '\n';
  return lit.size() == 4 && lit[1] == '\\' && lit[2] != '\n' && lit[3] == '\'';
}

}  // namespace

namespace {

// The line ends in [from, to).
long CountLines(std::string_view t, size_t from, size_t to) {
  long n = 0;
  for (size_t p = from; p < to && p < t.size(); ++p) n += t[p] == '\n';
  return n;
}

// One logical line of the text: from `line` to its line end `end` (the first that is no
// splice), and `next`, where the next one starts. A directive's name is in `name` (empty
// for other lines), and `k` is the offset after it.
struct LogicalLine {
  size_t line, q, end, next, k;
  std::string name;
};

LogicalLine ReadLogicalLine(std::string_view t, const std::vector<uint8_t>& cls, size_t line) {
  LogicalLine l{line, line, line, line, line, {}};
  size_t& q = l.q;
  while (q < t.size() && (t[q] == ' ' || t[q] == '\t' || (cls[q] & kSplice))) ++q;
  l.end = q;
  while (l.end < t.size() && !(t[l.end] == '\n' && cls[l.end] == (cls[l.end] & kDirective))) {
    ++l.end;
  }
  l.next = l.end < t.size() ? l.end + 1 : t.size();
  l.k = q;
  if (q < t.size() && t[q] == '#' && cls[q] == kDirective) {
    size_t& k = l.k;
    k = q + 1;
    while (k < l.end && (t[k] == ' ' || t[k] == '\t' || (cls[k] & kSplice))) ++k;
    for (; k < l.end && (IsIdentChar(t[k]) || (cls[k] & kSplice)); ++k) {
      if (!(cls[k] & kSplice)) l.name += t[k];
    }
  }
  return l;
}

// For a directive line: the number that it gives the next line (#line N, # N "FILE"), 0 for
// a #line whose number is no digit sequence, -1 for any other line.
long Renumbers(std::string_view t, const std::vector<uint8_t>& cls, const LogicalLine& l) {
  std::string name = l.name;
  long set = -1;
  if (name == "line") {
    size_t k = l.k;
    while (k < l.end && (t[k] == ' ' || t[k] == '\t' || (cls[k] & kSplice))) ++k;
    name.clear();
    for (; k < l.end && (IsIdentChar(t[k]) || (cls[k] & kSplice)); ++k) {
      if (!(cls[k] & kSplice)) name += t[k];
    }
    set = 0;
  }
  if (!name.empty() && name.size() <= 10 &&
      name.find_first_not_of("0123456789") == std::string::npos) {
    set = std::stol(name);
  }
  return set;
}

}  // namespace

std::vector<long> LineNumbers(std::string_view t, const std::vector<uint8_t>& cls,
                              const std::vector<Branch>& branches,
                              const std::vector<bool>& compiled) {
  // Where the branches that are not compiled lie, as +1/-1 at their ends.
  std::vector<int> dead(t.size() + 1, 0);
  for (size_t i = 0; i < compiled.size() && i < branches.size(); ++i) {
    if (compiled[i]) continue;
    ++dead[std::min(branches[i].begin, t.size())];
    --dead[std::min(branches[i].end, t.size())];
  }
  std::vector<long> numbers;
  numbers.reserve(static_cast<size_t>(CountLines(t, 0, t.size())) + 1);
  long number = 1;
  int depth = 0;  // of branches not compiled, at `at`
  size_t at = 0;
  for (size_t line = 0; line < t.size();) {
    const LogicalLine l = ReadLogicalLine(t, cls, line);
    for (; at <= l.q && at < dead.size(); ++at) depth += dead[at];
    const long set = depth == 0 && !l.name.empty() ? Renumbers(t, cls, l) : -1;
    // The physical lines that start in it: its first, and one after each spliced line end.
    const long spliced = CountLines(t, line, l.end);
    for (long n = 0; n <= spliced; ++n) numbers.push_back(number > 0 ? number + n : 0);
    if (set >= 0) {
      number = set;
    } else if (number > 0) {
      number += CountLines(t, line, l.next);
    }
    line = l.next;
  }
  if (numbers.empty() || (!t.empty() && t.back() == '\n')) numbers.push_back(number);
  return numbers;
}

std::vector<Branch> FindBranches(std::string_view t, const std::vector<uint8_t>& cls) {
  std::vector<Branch> branches;
  std::vector<size_t> open;  // per open conditional: the index of its current branch
  long number = 1;           // the line number of the line at `line` (0: unknown)
  for (size_t line = 0; line < t.size();) {
    const LogicalLine l = ReadLogicalLine(t, cls, line);
    const std::string& name = l.name;
    const size_t next = l.next;
    if (!name.empty()) {
      const bool opens = name == "if" || name == "ifdef" || name == "ifndef";
      const bool goes_on =
          name == "elif" || name == "elifdef" || name == "elifndef" || name == "else";
      bool closed = false;
      if ((goes_on || name == "endif") && !open.empty()) {
        branches[open.back()].end = line;
        if (name == "endif") {
          branches[open.back()].resume = next;
          branches[open.back()].resume_line = number > 0 ? number + CountLines(t, line, next) : 0;
        }
        open.pop_back();
        closed = true;
      }
      if (opens || (goes_on && closed)) {
        open.push_back(branches.size());
        branches.push_back({next, t.size(), number > 0 ? number + CountLines(t, line, next) : 0});
      }
    }
    // #line N, or # N "FILE": the next line is line N. #line MACRO: unknown from here on.
    const long renumbered = l.name.empty() ? -1 : Renumbers(t, cls, l);
    if (renumbered >= 0) {
      number = renumbered;
    } else if (number > 0) {
      number += CountLines(t, line, next);
    }
    line = next;
  }
  return branches;
}

std::string MarkedCopy(std::string_view text, const std::vector<Branch>& branches) {
  // What goes in at which offset: the markers, and the #line lines after them and after
  // each #endif. In offset order; at one offset the #endif's comes first.
  std::vector<std::pair<size_t, std::string>> put;
  const auto renumber = [](long line) {
    return line > 0 ? "#line " + std::to_string(line) + "\n" : std::string();
  };
  for (size_t i = 0; i < branches.size(); ++i) {
    const Branch& b = branches[i];
    std::string marker = std::string(kMarker) + std::to_string(i) + "\n";
    if (b.begin < text.size()) marker += renumber(b.line);
    put.emplace_back(b.begin, std::move(marker));
    if (b.resume < text.size()) put.emplace_back(b.resume, renumber(b.resume_line));
  }
  std::stable_sort(put.begin(), put.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  out.reserve(text.size() + branches.size() * 40);
  size_t at = 0;
  for (const auto& [offset, lines] : put) {
    if (lines.empty()) continue;
    out.append(text, at, offset - at);
    at = offset;
    if (!out.empty() && out.back() != '\n') out += '\n';  // a directive on the last line
    out += lines;
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

std::vector<bool> CompiledBranches(std::string_view pre, size_t count) {
  std::vector<bool> compiled(count, false);
  for (size_t p = pre.find(kMarker); p != std::string_view::npos; p = pre.find(kMarker, p + 1)) {
    size_t k = p + kMarker.size(), n = 0;
    bool digits = false;
    while (k < pre.size() && pre[k] >= '0' && pre[k] <= '9' && n <= count) {
      n = n * 10 + static_cast<size_t>(pre[k++] - '0');
      digits = true;
    }
    if (digits && n < count && (k == pre.size() || !IsIdentChar(pre[k]))) compiled[n] = true;
  }
  return compiled;
}

std::unordered_set<std::string> MacrosThatReturn(std::string_view pre) {
  std::unordered_set<std::string> names;
  constexpr std::string_view kDefine = "#define ";
  for (size_t at = 0; at < pre.size();) {
    size_t end = pre.find('\n', at);
    if (end == std::string_view::npos) end = pre.size();
    const std::string_view line = pre.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kDefine)) continue;
    size_t n = kDefine.size();
    while (n < line.size() && IsIdentChar(line[n])) ++n;
    const std::string_view name = line.substr(kDefine.size(), n - kDefine.size());
    for (size_t p = line.find("return", n); p != std::string_view::npos;
         p = line.find("return", p + 1)) {
      if (!IsIdentChar(line[p - 1]) && (p + 6 == line.size() || !IsIdentChar(line[p + 6]))) {
        names.emplace(name);
        break;
      }
    }
  }
  return names;
}

std::string MakeView(std::string_view text, const std::vector<uint8_t>& cls,
                     const std::vector<Branch>& branches, const std::vector<bool>& compiled,
                     std::vector<uint8_t>* view_cls) {
  std::string v(text);
  // The view's classes are the text's, but for what becomes blank (code) and the
  // character literals that are shortened below.
  std::vector<uint8_t> own;
  std::vector<uint8_t>& vc = view_cls ? *view_cls : own;
  vc.assign(cls.begin(), cls.end());
  for (size_t i = 0; i < v.size(); ++i) {
    const uint8_t c = cls[i];
    if ((c & kDirective) || KindOf(c) == kComment) {
      if (v[i] != '\n') v[i] = ' ';
      vc[i] = kCode;
    }
  }
  for (size_t i = 0; i < compiled.size() && i < branches.size(); ++i) {
    if (compiled[i]) continue;
    for (size_t p = branches[i].begin; p < branches[i].end; ++p) {
      if (v[p] != '\n') v[p] = ' ';
      vc[p] = kCode;
    }
  }
  // Literals: the opening quote stays, and so do a backslash and the quote, backslash or
  // line end it escapes, and the closing quote.
  for (size_t i = 0; i < v.size();) {
    const int kind = KindOf(cls[i]);
    if ((kind != kString && kind != kChar) || !(cls[i] & kStart) || v[i] == ' ') {
      ++i;
      continue;
    }
    const char quote = text[i];
    size_t p = i + 1;
    size_t end = p;
    while (end < v.size() && KindOf(cls[end]) == kind && !(cls[end] & kStart)) ++end;
    if (kind == kChar && !SimpleChar(text.substr(i, end - i))) {
      // hookgen reads a character literal as one character (or an escape) and a closing
      // quote: a longer one becomes such a literal followed by neutral letters.
      // Line ends (a splice, an unclosed literal) stay where they are.
      // An empty one, which no compiler accepts, becomes neutral letters, so that no
      // quote is left open.
      for (size_t k = i + 1; k < end; ++k) {
        if (v[k] != '\n') v[k] = kNeutral;
      }
      if (end - i == 2 && text[i + 1] == '\'') v[i] = kNeutral;
      if (i + 2 < end && v[i + 2] != '\n') v[i + 2] = '\'';
      // What it became is read afresh: it starts and ends in code.
      const std::vector<uint8_t> piece = Classify(std::string_view(v).substr(i, end - i));
      std::copy(piece.begin(), piece.end(), vc.begin() + static_cast<std::ptrdiff_t>(i));
      i = end;
      continue;
    }
    for (; p < v.size() && KindOf(cls[p]) == kind && !(cls[p] & kStart); ++p) {
      const char b = text[p];
      if (b == '\\' || b == '\n' || b == '\r') continue;  // a backslash or a splice
      const bool escaped = text[p - 1] == '\\' && !(cls[p - 1] & kSplice);
      if (escaped && (b == '"' || b == '\'')) continue;
      if (b == quote && !escaped) continue;  // the closing quote
      v[p] = kNeutral;
    }
    i = p;
  }
  return v;
}

void NormaliseHeads(const std::vector<Function>& functions, std::string* view,
                    std::vector<uint8_t>* view_cls) {
  std::string& v = *view;
  for (const Function& f : functions) {
    if (f.name_pos == std::string::npos || f.open > v.size()) continue;
    const size_t name_end = f.name_pos + f.name.size();
    size_t first = std::string::npos, last = 0;  // the bytes that become "(" and ")"
    for (size_t p = name_end; p < f.open; ++p) {
      if (v[p] == '\n') continue;
      first = std::min(first, p);
      last = p;
    }
    if (first == std::string::npos || first == last) continue;
    for (size_t p = f.head; p < f.name_pos; ++p) {
      if (v[p] == '(' || v[p] == ')') v[p] = ' ';
    }
    for (size_t p = first; p <= last; ++p) {
      if (v[p] != '\n') v[p] = ' ';
      if (view_cls) (*view_cls)[p] = kCode;
    }
    v[first] = '(';
    v[last] = ')';
  }
}

}  // namespace hookcc
