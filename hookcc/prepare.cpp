/*
 * Copies the source byte by byte, guided by the class the lexer gives each byte. Whether a blank
 * is needed is decided by the last byte written, not the last one read: the space left by a
 * comment already separates, so no second one is added.
 */
#include "prepare.h"

#include <cstring>
#include <vector>

#include "inserted_text.h"
#include "lexer.h"

namespace hookcc {

bool IsHookgenDelimiter(unsigned char c) {
  return inserted::IsDelimiter(c);
}

namespace {

// Bytes from 0x80 up count as part of a word, so `return` next to a UTF-8 letter is not taken for
// the keyword.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The keyword `return` starts at `i` (the byte before it is no part of a word).
bool IsReturnAt(std::string_view text, size_t i) {
  constexpr std::string_view kReturn = "return";
  if (text.substr(i, kReturn.size()) != kReturn) return false;
  if (i > 0 && IsWordByte(text[i - 1])) return false;
  const size_t end = i + kReturn.size();
  return end == text.size() || !IsWordByte(text[end]);
}

}  // namespace

std::string Prepare(std::string_view source) {
  const std::vector<uint8_t> cls = Classify(source);
  std::string out;
  out.reserve(source.size() + source.size() / 16 + 16);
  for (size_t i = 0; i < source.size();) {
    const uint8_t c = cls[i];
    if (KindOf(c) == kComment) {
      out += ' ';
      for (; i < source.size() && KindOf(cls[i]) == kComment; ++i) {
        // `c` is still the class of the comment's first byte, so one comment is treated the same
        // way throughout.
        if (source[i] == '\n') out += (c & kDirective) ? "\\\n" : "\n";
        // The next comment may start right here (/**//**/): each becomes its own space.
        if (i + 1 < source.size() && (cls[i + 1] & kStart)) {
          ++i;
          break;
        }
      }
      continue;
    }
    // Only the literal's first byte qualifies; otherwise "a,b" would get a blank after its comma.
    if (KindOf(c) == kString && (c & kStart) && !out.empty() &&
        IsHookgenDelimiter(static_cast<unsigned char>(out.back()))) {
      out += ' ';
    }
    // Limited to code, so the text ";return" inside a string stays as it is.
    if (KindOf(c) == kCode && !out.empty() &&
        IsHookgenDelimiter(static_cast<unsigned char>(out.back())) && IsReturnAt(source, i)) {
      out += ' ';
    }
    out += source[i++];
  }
  return out;
}

}  // namespace hookcc
