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

std::vector<Branch> FindBranches(std::string_view t, const std::vector<uint8_t>& cls) {
  std::vector<Branch> branches;
  std::vector<size_t> open;  // per open conditional: the index of its current branch
  for (size_t line = 0; line < t.size();) {
    size_t q = line;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t' || (cls[q] & kSplice))) ++q;
    // The line ends at the first line end that is no splice.
    size_t end = q;
    while (end < t.size() && !(t[end] == '\n' && cls[end] == (cls[end] & kDirective))) ++end;
    const size_t next = end < t.size() ? end + 1 : t.size();
    if (q < t.size() && t[q] == '#' && cls[q] == kDirective) {
      size_t k = q + 1;
      while (k < end && (t[k] == ' ' || t[k] == '\t' || (cls[k] & kSplice))) ++k;
      std::string name;
      for (; k < end && (IsIdentChar(t[k]) || (cls[k] & kSplice)); ++k) {
        if (!(cls[k] & kSplice)) name += t[k];
      }
      const bool opens = name == "if" || name == "ifdef" || name == "ifndef";
      const bool goes_on =
          name == "elif" || name == "elifdef" || name == "elifndef" || name == "else";
      bool closed = false;
      if ((goes_on || name == "endif") && !open.empty()) {
        branches[open.back()].end = line;
        open.pop_back();
        closed = true;
      }
      if (opens || (goes_on && closed)) {
        open.push_back(branches.size());
        branches.push_back({next, t.size()});
      }
    }
    line = next;
  }
  return branches;
}

std::string MarkedCopy(std::string_view text, const std::vector<Branch>& branches) {
  std::string out;
  out.reserve(text.size() + branches.size() * 24);
  size_t at = 0;
  for (size_t i = 0; i < branches.size(); ++i) {
    const size_t b = branches[i].begin;
    out.append(text, at, b - at);
    at = b;
    if (!out.empty() && out.back() != '\n') out += '\n';  // a directive on the last line
    out += kMarker;
    out += std::to_string(i);
    out += '\n';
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
