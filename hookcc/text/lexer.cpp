#include "text/lexer.h"

#include <algorithm>
#include <string>

namespace hookcc {

size_t SpliceAt(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\\') return 0;
  if (text[pos + 1] == '\n') return 2;
  if (pos + 2 < text.size() && text[pos + 1] == '\r' && text[pos + 2] == '\n') return 3;
  return 0;
}

namespace {

// The character that the trigraph ending in `c` stands for, or 0.
char TrigraphOf(char c) {
  constexpr std::string_view kEnds = "=(/)'<!>-", kChars = "#[\\]^{|}~";
  const size_t at = kEnds.find(c);
  return at == std::string_view::npos ? 0 : kChars[at];
}

}  // namespace

bool HasTrigraph(std::string_view text) {
  for (size_t p = text.find("??"); p != std::string_view::npos; p = text.find("??", p + 1)) {
    if (p + 2 < text.size() && TrigraphOf(text[p + 2])) return true;
  }
  return false;
}

std::string TrigraphsReplaced(std::string_view text) {
  std::string out(text);
  for (size_t p = 0; p + 2 < out.size();) {
    const char c = out[p] == '?' && out[p + 1] == '?' ? TrigraphOf(out[p + 2]) : 0;
    if (!c) {
      ++p;
      continue;
    }
    const size_t at = c == '}' ? p : p + 2;
    out[p] = out[p + 1] = out[p + 2] = ' ';
    out[at] = c;
    p += 3;
  }
  return out;
}

int LineOf(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + pos, '\n'));
}

namespace {

class Classifier {
 public:
  explicit Classifier(std::string_view text) : t_(text), cls_(text.size(), kCode) {}

  std::vector<uint8_t> Run() {
    size_t p = 0;
    while (true) {
      p = Skip(p, Flags(kCode));
      if (p >= t_.size()) break;
      const char c = t_[p];
      if (c == '\n') {
        cls_[p] = Flags(kCode);
        directive_ = false;
        line_start_ = true;
        dstate_ = kNone;
        ++p;
        continue;
      }
      if (c == '/') {
        const size_t q = Peek(p + 1);
        if (q < t_.size() && t_[q] == '*') {
          p = BlockComment(p, q + 1);
          continue;
        }
        if (q < t_.size() && t_[q] == '/') {
          p = LineComment(p, q + 1);
          continue;
        }
      }
      if (IsHorizontalBlank(c)) {
        cls_[p] = Flags(kCode);
        ++p;
        continue;
      }
      if (c == '#' && line_start_) {
        directive_ = true;
        line_start_ = false;
        dstate_ = kAfterHash;
        cls_[p] = Flags(kCode);
        ++p;
        continue;
      }
      line_start_ = false;
      if (c == '<' && dstate_ == kAfterInclude) {
        p = HeaderName(p);
        dstate_ = kNone;
        continue;
      }
      if (c == '"' || c == '\'') {
        p = Literal(p, c);
        dstate_ = kNone;
        continue;
      }
      if (dstate_ == kAfterHash && IsIdentChar(c)) {
        std::string name;
        size_t q = p;
        while (true) {
          q = Skip(q, Flags(kCode));
          if (q >= t_.size() || !IsIdentChar(t_[q])) break;
          name += t_[q];
          cls_[q] = Flags(kCode);
          ++q;
        }
        dstate_ = (name == "include" || name == "include_next" || name == "import") ? kAfterInclude
                                                                                    : kNone;
        p = q;
        continue;
      }
      dstate_ = kNone;
      cls_[p] = Flags(kCode);
      ++p;
    }
    return std::move(cls_);
  }

 private:
  enum DirectiveState { kNone, kAfterHash, kAfterInclude };

  uint8_t Flags(uint8_t kind) const { return kind | (directive_ ? kDirective : 0); }

  // Marks the splices starting at `q` with `c` and returns the first byte after them.
  size_t Skip(size_t q, uint8_t c) {
    while (size_t s = SpliceAt(t_, q)) {
      for (size_t k = q; k < q + s; ++k) cls_[k] = c | kSplice;
      q += s;
    }
    return q;
  }

  // The first byte at or after `q` that is not part of a splice; marks nothing.
  size_t Peek(size_t q) const {
    while (size_t s = SpliceAt(t_, q)) q += s;
    return q;
  }

  // Marks [a, b) as `kind`, splices flagged, the first byte as a start.
  void Mark(size_t a, size_t b, uint8_t kind) {
    const uint8_t c = Flags(kind);
    for (size_t k = a; k < b;) {
      if (size_t s = SpliceAt(t_, k)) {
        for (size_t m = k; m < k + s && m < b; ++m) cls_[m] = c | kSplice;
        k += s;
      } else {
        cls_[k++] = c;
      }
    }
    if (a < b) cls_[a] |= kStart;
  }

  // `p` is the slash, `q` the byte after the asterisk.
  size_t BlockComment(size_t p, size_t q) {
    size_t end = t_.size();
    while (true) {
      q = Peek(q);
      if (q >= t_.size()) break;
      if (t_[q] == '*') {
        const size_t s = Peek(q + 1);
        if (s < t_.size() && t_[s] == '/') {
          end = s + 1;
          break;
        }
      }
      ++q;
    }
    Mark(p, end, kComment);
    return end;
  }

  // `p` is the first slash, `q` the byte after the second; the line end is not included.
  size_t LineComment(size_t p, size_t q) {
    while (true) {
      q = Peek(q);
      if (q >= t_.size() || t_[q] == '\n') break;
      ++q;
    }
    Mark(p, q, kComment);
    return q;
  }

  size_t Literal(size_t p, char quote) {
    size_t q = p + 1;
    while (true) {
      q = Peek(q);
      if (q >= t_.size() || t_[q] == '\n') break;
      if (t_[q] == '\\') {
        q = Peek(q + 1);
        if (q < t_.size() && t_[q] != '\n') ++q;
        continue;
      }
      ++q;
      if (t_[q - 1] == quote) break;
    }
    Mark(p, q, quote == '"' ? kString : kChar);
    return q;
  }

  size_t HeaderName(size_t p) {
    size_t q = p + 1;
    while (true) {
      q = Peek(q);
      if (q >= t_.size() || t_[q] == '\n') break;
      ++q;
      if (t_[q - 1] == '>') break;
    }
    Mark(p, q, kHeaderName);
    return q;
  }

  std::string_view t_;
  std::vector<uint8_t> cls_;
  bool line_start_ = true;
  bool directive_ = false;
  DirectiveState dstate_ = kNone;
};

}  // namespace

std::vector<uint8_t> Classify(std::string_view text) {
  return Classifier(text).Run();
}

}  // namespace hookcc
