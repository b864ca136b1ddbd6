// A small C lexer that tells, for every byte of a C source text, what it belongs to: code,
// a comment, a string or character literal, or an `#include <...>` header name, and
// whether it lies in a preprocessor directive. It follows line splices (a backslash right
// before a line end) the way the compiler does, so a comment opener or an escape that is
// split across lines is seen as one.
//
// Pure functions on their arguments: thread-safe, no state between calls.
#ifndef HOOKCC_TEXT_LEXER_H_
#define HOOKCC_TEXT_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hookcc {

// What one byte belongs to: a kind in the low bits, flags above.
enum ByteClass : uint8_t {
  kCode = 0,
  kComment = 1,
  kString = 2,      // a "..." literal, its quotes included (a prefix such as L is code)
  kChar = 3,        // a '...' literal, its quotes included
  kHeaderName = 4,  // <...> of #include, #include_next or #import, brackets included
  kKindMask = 7,
  kDirective = 8,  // the byte lies in a preprocessor directive (through its line end)
  kSplice = 16,    // the byte is part of a line splice
  kStart = 32,     // first byte of a comment or literal
};

inline int KindOf(uint8_t c) {
  return c & kKindMask;
}

// A blank within a line, as the compiler skips it before a directive's '#'.
inline bool IsHorizontalBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// A byte of an identifier (letters, digits, '_', and every byte of a UTF-8 sequence).
inline bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A byte that can start an identifier.
inline bool IsIdentStart(char c) {
  return IsIdentChar(c) && !(c >= '0' && c <= '9');
}

// Classifies every byte of `text`; the result has text.size() entries. An unterminated
// comment runs to the end; an unterminated literal ends before the line end that a
// compiler would reject it at.
std::vector<uint8_t> Classify(std::string_view text);

// The length of the line splice at `pos` (a backslash followed by LF or CR LF), or 0.
size_t SpliceAt(std::string_view text, size_t pos);

// Where the compiler reads trigraphs (ISO modes, -trigraphs), `??<` is '{', `??/` a
// backslash and so on. TrigraphsReplaced gives `text` as the compiler then reads it, at the
// same length and with the same line breaks: each trigraph becomes two blanks and its
// character, put last (so that a backslash still stands before the line end it splices,
// and text inserted after a `??<` comes after all three bytes), but for `??>`, whose '}'
// comes first (text inserted before it comes before all three).
bool HasTrigraph(std::string_view text);
std::string TrigraphsReplaced(std::string_view text);

// 1-based line number of byte `pos` of `text`.
int LineOf(std::string_view text, size_t pos);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_LEXER_H_
