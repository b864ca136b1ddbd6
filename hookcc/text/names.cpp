#include "text/names.h"

#include <array>

#include "text/lexer.h"

namespace hookcc {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlankByte(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A backward reader of the tokens before a function body: only code outside directives
// counts, blanks and line splices are skipped.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<uint8_t>& cls) : t_(text), cls_(cls) {}

  bool Significant(size_t p) const {
    const uint8_t c = cls_[p];
    return KindOf(c) == kCode && !(c & (kDirective | kSplice)) && !IsBlankByte(t_[p]);
  }

  // The last significant byte before `p`, or kNone.
  size_t Prev(size_t p) const {
    while (p > 0) {
      --p;
      if (Significant(p)) return p;
    }
    return kNone;
  }

  // The first significant byte at or after `p`, or kNone.
  size_t Next(size_t p) const {
    for (; p < t_.size(); ++p) {
      if (Significant(p)) return p;
    }
    return kNone;
  }

  char At(size_t p) const { return p == kNone ? '\0' : t_[p]; }

  bool IsWordAt(size_t p) const { return p != kNone && IsWordChar(t_[p]); }

  // The first byte of the word whose last byte is `p`; a splice inside the word is part of
  // it, a blank or anything else is not.
  size_t WordStart(size_t p) const {
    size_t s = p;
    for (size_t q = p; q > 0;) {
      --q;
      const uint8_t c = cls_[q];
      if (c & kSplice) continue;
      if (KindOf(c) != kCode || (c & kDirective) || !IsWordChar(t_[q])) break;
      s = q;
    }
    return s;
  }

  // The word from `start` through `last`, splices left out.
  std::string Word(size_t start, size_t last) const {
    std::string w;
    for (size_t q = start; q <= last; ++q) {
      if (!(cls_[q] & kSplice)) w += t_[q];
    }
    return w;
  }

  // The '(' (or '[') that the ')' (or ']') at `p` closes, or kNone.
  size_t MatchOpen(size_t p) const {
    const char close = t_[p];
    const char open = close == ')' ? '(' : '[';
    int depth = 0;
    for (size_t q = p + 1; q > 0;) {
      --q;
      if (!Significant(q)) continue;
      if (t_[q] == close) {
        ++depth;
      } else if (t_[q] == open && --depth == 0) {
        return q;
      } else if (t_[q] == '{' || t_[q] == '}' || t_[q] == ';') {
        return kNone;  // no declarator holds these within a group
      }
    }
    return kNone;
  }

 private:
  std::string_view t_;
  const std::vector<uint8_t>& cls_;
};

// `p` is a ')' of a group that stands directly before a body or an old-style parameter
// declaration list. True when the group is an annotation (`__attribute__((x))`).
bool IsAnnotationGroup(const Reader& r, size_t open) {
  const size_t w = r.Prev(open);
  if (!r.IsWordAt(w)) return false;
  return IsAnnotationWord(r.Word(r.WordStart(w), w));
}

// The ')' that closes the identifier list of an old-style definition whose parameter
// declarations end with the ';' at `p`: the last ')' at depth 0 that is followed by a word
// and is not an annotation's.
size_t OldStyleListEnd(const Reader& r, size_t p) {
  while ((p = r.Prev(p)) != kNone) {
    const char c = r.At(p);
    if (c == '{' || c == '}') return kNone;
    if (c != ')' && c != ']') continue;
    const size_t open = r.MatchOpen(p);
    if (open == kNone) return kNone;
    if (c == ')' && r.IsWordAt(r.Next(p + 1)) && !IsAnnotationGroup(r, open)) return p;
    p = open;
  }
  return kNone;
}

// `p` is the ')' of the declarator's last suffix (or a ']' of an array suffix after it).
std::string DeclaratorName(const Reader& r, size_t p) {
  size_t lower = 0;  // the name lies after this byte (inside a nested group)
  auto word = [&](size_t last) -> std::string {
    const size_t s = r.WordStart(last);
    if (s <= lower && lower != 0) return {};
    if (r.At(s) >= '0' && r.At(s) <= '9') return {};
    return r.Word(s, last);
  };
  while (true) {
    size_t nested = kNone;  // the ')' of a group that holds the rest of the declarator
    if (r.At(p) == ']') {
      // `(*name(void))[3]`: a function returning a pointer to an array.
      while (r.At(p) == ']') {
        const size_t open = r.MatchOpen(p);
        if (open == kNone || open <= lower) return {};
        p = r.Prev(open);
      }
      if (p == kNone || p <= lower || r.At(p) != ')') return {};
      nested = p;
    } else {
      if (p == kNone || p <= lower || r.At(p) != ')') return {};
      const size_t open = r.MatchOpen(p);
      if (open == kNone || open <= lower) return {};
      const size_t q = r.Prev(open);
      if (q == kNone || q <= lower) return {};
      if (r.IsWordAt(q)) return word(q);
      if (r.At(q) != ')') return {};
      nested = q;  // `(*name(args))(int)`
    }
    const size_t inner_open = r.MatchOpen(nested);
    if (inner_open == kNone || inner_open <= lower) return {};
    lower = inner_open;
    const size_t last = r.Prev(nested);
    if (last == kNone || last <= lower) return {};
    if (r.IsWordAt(last)) return word(last);  // `int (name)(void)`
    p = last;
  }
}

}  // namespace

bool IsAnnotationWord(std::string_view w) {
  constexpr std::array<std::string_view, 7> kWords = {
      "__attribute__", "__attribute", "__asm__", "__asm", "asm", "__declspec", "_Pragma"};
  for (std::string_view k : kWords) {
    if (w == k) return true;
  }
  return false;
}

std::string FunctionName(std::string_view text, const std::vector<uint8_t>& cls, size_t brace) {
  if (brace >= text.size() || cls.size() != text.size()) return {};
  const Reader r(text, cls);
  size_t p = r.Prev(brace);
  // What may stand between the declarator and the body.
  while (true) {
    const char c = r.At(p);
    if (p == kNone) return {};
    if (c == ')') {
      const size_t open = r.MatchOpen(p);
      if (open == kNone) return {};
      if (!IsAnnotationGroup(r, open)) break;
      p = r.Prev(r.WordStart(r.Prev(open)));
    } else if (c == ']') {  // [[attribute]], or the array suffix of a declarator
      const size_t open = r.MatchOpen(p);
      if (open == kNone) return {};
      if (r.At(r.Next(open + 1)) != '[' || r.At(r.Prev(p)) != ']') break;  // an array suffix
      p = r.Prev(open);
    } else if (c == ';') {
      p = OldStyleListEnd(r, p);
      if (p == kNone) return {};
      break;
    } else if (r.IsWordAt(p)) {  // a macro that expands to an attribute
      p = r.Prev(r.WordStart(p));
    } else {
      return {};
    }
  }
  return DeclaratorName(r, p);
}

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

std::string RecordedName(std::string_view name) {
  if (name.size() <= kMaxRecordedName) return std::string(name);
  constexpr size_t kKept = 24;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string r(name.substr(0, kKept));
  r += '~';
  const uint32_t h = Fnv1a32(name) & 0xffffffu;
  for (int shift = 20; shift >= 0; shift -= 4) r += kHex[(h >> shift) & 0xf];
  return r;
}

}  // namespace hookcc
