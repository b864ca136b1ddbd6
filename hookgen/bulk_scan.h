// The bulk copy of the hookgen scanner: copying runs of bytes without a call per byte, and
// copying plain code 64 bytes at a time from their classes (byte_class.h).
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

// Whether plain code in kRegion may be copied in bulk from here: the bytes a look passed
// over have been gone through, and the pending character is nothing, or a byte that is no
// quote and no brace (body) or '(' (top level). A pending 'r' that begins "return" with
// the bytes after it is not.
template <Region kRegion>
bool AtPlainCode(const Scan& s) {
  constexpr unsigned char kStop = kRegion == Region::kTopLevel ? kTopStopBit : kBodyStopBit;
  const BulkState& bulk = kRegion == Region::kTopLevel ? s.top : s.body;
  if (s.in.Offset(s.in.cur()) < bulk.exact_until) return false;
  const int c = s.pending;
  if (c == kNoChar) return true;
  if (c < 0 || c == '"' || (kClass[c] & kStop)) return false;
  return c != 'r' || static_cast<std::size_t>(s.in.end() - s.in.cur()) < 5 ||
         std::memcmp(s.in.cur(), "eturn", 5) != 0;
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
