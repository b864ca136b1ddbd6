/*
 * Looks through a body word by word for a return that would leave it without hookgen's rewriting,
 * or for a musttail call. The first problem found ends the search.
 */
#include "returns.h"

#include <algorithm>

#include "lexer.h"

namespace hookcc {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

ReturnProblem CheckReturns(std::string_view text, const std::vector<uint8_t>& cls, size_t open,
                           size_t close, const std::vector<size_t>& rewritten) {
  ReturnProblem r;
  // A body without a closing brace may pass npos here.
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
    // Tested without regard to directives, so a musttail inside a #define in the body is reported
    // too.
    if (word == "musttail" || word == "__musttail__") {
      r.pos = p;
      r.reason = "a musttail return, which must stay a tail call";
      return r;
    }
    // The binary search needs `rewritten` in ascending order, each entry being the offset of the
    // 'r' of a return.
    if (word == "return" && !(cls[p] & kDirective) &&
        !std::binary_search(rewritten.begin(), rewritten.end(), p)) {
      r.pos = p;
      r.reason = "a return that hookgen did not rewrite";
      return r;
    }
    p = end - 1;
  }
  return r;
}

}  // namespace hookcc
