// The bulk copy of the hookgen scanner: copying runs of bytes and tokens straight between
// the stream blocks, without a call per byte, and copying plain code 64 bytes at a time
// from their classes (byte_class.h). The scanning routines (scanner.cpp) say what is
// copied; these say how.
//
// Plain code is the bytes that the token reader, IgnoreBlanks, ReadExpression and the
// brace handling of ReadBlock copy unchanged, without anything being inserted. It stops at
// a stop byte: a single quote (always a character literal), a double quote after a blank
// (a string literal; after any other byte it is part of a token), and the start of the
// bytes "return" (perhaps the token return). Up to there the bytes can be copied in bulk,
// following the braces of a body and the parenthesised groups at top level as they go by.
// The scan is in a known state after every blank (the next byte is the pending character),
// after every brace of a body and after the byte that follows a group at top level
// (nothing is pending): from the last such point before a stop byte the scanning routines
// go on token by token, up to and including the stop byte (BulkState::exact_until).
//
// Everything here works on one Scan (scan_state.h) and belongs to its thread.
#ifndef HOOKGEN_BULK_SCAN_H_
#define HOOKGEN_BULK_SCAN_H_

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "byte_class.h"
#include "scan_state.h"
#include "stream.h"

namespace hookgen {

// Copies bytes up to the first one whose class has a bit of kStop. Returns that byte,
// consumed from the input but not written, or kEndOfInput.
template <unsigned char kStop>
int CopyRun(InStream& in, OutStream& out) {
  for (;;) {
    const unsigned char* p = in.cur();
    const unsigned char* e = in.end();
    unsigned char* w = out.wptr();
    const unsigned char* stop = p + std::min(static_cast<std::size_t>(e - p), out.space());
    while (p < stop && !(kClass[*p] & kStop)) *w++ = *p++;
    out.Commit(w);
    if (p < stop) {
      in.Advance(p + 1);
      return *p;
    }
    in.Advance(p);
    if (p == e) {
      if (!in.Fill()) return kEndOfInput;
    } else {
      out.Reserve(kOutBlockSize);
    }
  }
}

// Room kept free in the output block when a token starts, so that a token of up to this
// many bytes (any candidate for "return", and the first 31 bytes kept as its name) is
// still in the block when it ends.
inline constexpr std::size_t kTokenRoom = 64;

// The two ways of copying a token: the pending character, unless nothing is pending, and
// the bytes up to a blank or delimiter (left pending) or to end of input. The pending
// character is no quote and not end of input. `name`, if given, receives the token's
// first 31 bytes.
//
// CopyTokenAndBlanks copies the token and the blanks after it, leaving the first
// non-blank pending, in the common case: where both end inside the buffered input and the
// token is not "return". The bytes are copied into the output block beyond what has been
// committed; if the case turns out not to be the common one, nothing is committed or
// consumed and the result is false.
//
// CopyToken copies the token in every case. If it is exactly "return", its bytes are not
// written (they are taken back) and the result is true.
bool CopyToken(Scan& s, HeldName* name);
[[gnu::always_inline]] inline bool CopyTokenAndBlanks(Scan& s, HeldName* name) {
  const int first = s.pending;
  const unsigned char* p = s.in.cur();
  const unsigned char* const e = s.in.end();
  const std::size_t avail = static_cast<std::size_t>(e - p);
  if (avail > kBlockSize || s.out.space() < avail + kTokenRoom) return false;
  const unsigned char* const from = p;  // the token's bytes after the pending character
  unsigned char* w = s.out.wptr();
  unsigned char* const head = w;
  const bool started = first != kNoChar;
  if (started) *w++ = static_cast<unsigned char>(first);
  while (p < e && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
  if (p == e) return false;
  const std::size_t size = static_cast<std::size_t>(w - head);
  // Compared and copied from the input, not from the bytes just stored.
  if (size == 6 && (started ? first == 'r' && std::memcmp(from, "eturn", 5) == 0
                            : std::memcmp(from, "return", 6) == 0)) {
    return false;
  }
  int c = *p++;
  if (kClass[c] & kBlankBit) {
    *w++ = static_cast<unsigned char>(c);
    while (p < e && (kClass[*p] & kBlankBit)) *w++ = *p++;
    if (p == e) return false;
    c = *p++;
  }
  if (name) {
    name->size = std::min(size, HeldName::kMax);
    if (static_cast<std::size_t>(e - from) >= HeldName::kMax) {
      if (started) {
        name->text[0] = static_cast<unsigned char>(first);
        std::memcpy(name->text + 1, from, HeldName::kMax - 1);
      } else {
        std::memcpy(name->text, from, HeldName::kMax);
      }
    } else {
      for (std::size_t i = 0; i < name->size; ++i) name->text[i] = head[i];
    }
  }
  s.out.Commit(w);
  s.in.Advance(p);
  s.pending = c;
  return true;
}

// Whether plain code in kRegion may be copied in bulk from here: the bytes a look passed
// over have been gone through, and the pending character is nothing, or a byte that is no
// quote and no brace (body) or '(' (top level). A pending 'r' that begins "return" with
// the bytes after it is not.
template <Region kRegion>
bool AtPlainCode(const Scan& s) {
  constexpr unsigned char kStop = kRegion == Region::kTopLevel ? kTopStopBit : kBodyStopBit;
  const BulkState& bulk = kRegion == Region::kTopLevel ? s.top : s.body;
  const int c = s.pending;
  if (c != kNoChar) {
    if (c < 0 || c == '"' || (kClass[c] & kStop)) return false;
    if (c == 'r' && static_cast<std::size_t>(s.in.end() - s.in.cur()) >= 5 &&
        std::memcmp(s.in.cur(), "eturn", 5) == 0) {
      return false;
    }
  }
  return s.in.Offset(s.in.cur()) >= bulk.exact_until;
}

// In a function body with `*depth` blocks open inside it, at plain code (AtPlainCode):
// copies plain code in bulk, following its braces, up to the '}' that closes the body
// (left pending) or to the point from which the routines go on token by token.
void SkipBody(Scan& s, std::size_t* depth);

// Where SkipTopLevel leaves the scan.
enum class TopStop {
  kTokens,  // go on token by token
  kParen,   // a '(' is pending: a group follows
  kBrace,   // a group and the blanks after it are written, and a '{' is pending after them
};

// At top level, at plain code (AtPlainCode): copies plain code in bulk, and the
// parenthesised groups in it with the blanks and the byte after each, up to a '{' after a
// group (kBrace), to a '(' whose group or the blanks after it go on beyond the bytes
// looked at (kParen), or to the point from which the routines go on token by token
// (kTokens). With kBrace and kParen, s.name holds the name of the token before the '('.
TopStop SkipTopLevel(Scan& s);

}  // namespace hookgen

#endif  // HOOKGEN_BULK_SCAN_H_
