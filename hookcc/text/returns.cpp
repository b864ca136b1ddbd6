/*
 * Finds return statements that would spoil an instrumented body, and separates `return` from a
 * delimiter directly before it. Both jobs rely on one class per text byte, so that words in
 * comments and literals are passed over. The spacing can carry the classes along, which spares a
 * second classification of its result.
 */
#include "text/returns.h"

#include <algorithm>

#include "inserted_text.h"
#include "text/lexer.h"

namespace hookcc {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// `cls` must cover the text up to `close`, as it is indexed without a check. `reason` points to a
// string literal, so the caller has nothing to free.
ReturnProblem CheckReturns(std::string_view text, const std::vector<uint8_t>& cls, size_t open,
                           size_t close, const std::vector<size_t>& rewritten, bool unrewritten) {
  ReturnProblem r;
  close = std::min(close, text.size());
  for (size_t p = open + 1; p < close; ++p) {
    if (KindOf(cls[p]) != kCode || !IsWordByte(text[p])) continue;
    size_t end = p;
    while (end < close && KindOf(cls[end]) == kCode && IsWordByte(text[end])) ++end;
    if (p > 0 && KindOf(cls[p - 1]) == kCode && IsWordByte(text[p - 1])) {
      p = end - 1;
      continue;  // the middle of a word (after a splice, for instance)
    }
    const std::string_view word = text.substr(p, end - p);
    // Tested before `unrewritten` and without regard to kDirective: a musttail is reported even if
    // its return was rewritten, or if the word stands in a directive inside the body.
    if (word == "musttail" || word == "__musttail__") {
      r.pos = p;
      r.reason = "a musttail return, which must stay a tail call";
      return r;
    }
    if (unrewritten && word == "return" && !(cls[p] & kDirective) &&
        !std::binary_search(rewritten.begin(), rewritten.end(), p)) {
      r.pos = p;
      r.reason = "a return that hookgen did not rewrite";
      return r;
    }
    p = end - 1;
  }
  return r;
}

std::string BlankBeforeReturns(std::string_view text) {
  return BlankBeforeReturns(text, Classify(text), nullptr);
}

std::string BlankBeforeReturns(std::string_view text, const std::vector<uint8_t>& cls,
                               std::vector<uint8_t>* spaced_cls) {
  constexpr std::string_view kReturn = "return";
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  // `spaced_cls` must not be the same vector as `cls`, which is still read after this clear.
  if (spaced_cls) {
    spaced_cls->clear();
    spaced_cls->reserve(out.capacity());
  }
  // Start of the text not yet copied to `out`.
  size_t at = 0;
  for (size_t p = text.find(kReturn); p != std::string_view::npos; p = text.find(kReturn, p + 1)) {
    const size_t end = p + kReturn.size();
    // `p == 0` comes first because the later tests read the byte at p - 1. Comparing the whole
    // class with kCode also rules out a `return` in a directive.
    if (p == 0 || cls[p] != kCode ||
        !inserted::IsDelimiter(static_cast<unsigned char>(text[p - 1])) ||
        KindOf(cls[p - 1]) != kCode || (end < text.size() && IsWordByte(text[end]))) {
      continue;
    }
    // For `if(x)return 1;return 2;` the matches are at 5 and 14: `if(x)` and a blank go out, then
    // `return 1;` and a blank, and the rest follows after the loop.
    out.append(text, at, p - at);
    out += ' ';
    if (spaced_cls) {  // the blank is code, between code
      spaced_cls->insert(spaced_cls->end(), cls.begin() + static_cast<std::ptrdiff_t>(at),
                         cls.begin() + static_cast<std::ptrdiff_t>(p));
      spaced_cls->push_back(kCode);
    }
    at = p;
  }
  out.append(text, at, std::string_view::npos);
  if (spaced_cls) {
    spaced_cls->insert(spaced_cls->end(), cls.begin() + static_cast<std::ptrdiff_t>(at), cls.end());
  }
  return out;
}

}  // namespace hookcc
