// The hookgen scanner: copies C source from an InStream to an OutStream, every input byte
// exactly once and in order, and inserts the recording calls of the profiler:
//   - the prologue (kPrologue) before everything else,
//   - the entry declaration kEntryOpen NAME kEntryClose directly after the '{' of every
//     function body, where a function body is a '{' that follows a parenthesised group at
//     top level with nothing but blanks in between, and NAME is the first 31 bytes of the
//     token before the '(',
//   - kExitCall directly before the closing '}' of every function body,
//   - every statement that starts with the bare token "return" rewritten as
//     kReturnOpen "return" ... ";}" (its text up to the next ';' copied in between).
// There is no C grammar: comments, strings and preprocessor lines are scanned as code.
//
// Every routine works on one pending character: a byte that has been read but not yet
// written, kEndOfInput, or (for ReadToken only) kNoChar. A routine finds the character it
// deals with first in *Delim / *EndDelim and leaves there the next character read and not
// yet written. End of input is never written. Every byte value, 0 included, is an ordinary
// character.
//
// Nesting of parentheses and braces is followed with counters, so any depth runs in
// constant memory. No routine allocates or keeps state between calls; all are safe to use
// from several threads on distinct streams.
#ifndef HOOKGEN_SCANNER_H_
#define HOOKGEN_SCANNER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "inserted_text.h"
#include "stream.h"

namespace hookgen {

using inserted::kEntryClose;
using inserted::kEntryOpen;
using inserted::kExitCall;
using inserted::kPrologue;
using inserted::kReturnOpen;

// The six blanks (space, \t, \n, \v, \f, \r).
bool IsBlank(int c);
// The 25 delimiter bytes that end a token besides the blanks.
bool IsDelimiter(int c);

// The name held for an entry declaration: the first bytes of a token, at most 31. May hold
// any byte, 0 included; it is not zero-terminated.
struct HeldName {
  static constexpr std::size_t kMax = inserted::kMaxName;
  unsigned char text[kMax];
  std::size_t size = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(text), size}; }
};

// One character of a literal's body and whether a backslash came before it.
struct CharComp {
  int ch;  // a byte, or kEndOfInput
  bool escaped;
};

// Copies the run of blanks starting at *Delim; leaves the first non-blank (or end of input).
void IgnoreBlanks(InStream& fIn, OutStream& fOut, int* Delim);
// Copies from *EndDelim up to, not including, the byte `d`; leaves `d` unwritten (or end
// of input).
void CopyUntil(InStream& fIn, OutStream& fOut, int d, int* EndDelim);
// Called after the caller has written a '(': copies through the matching ')' and the
// blanks after it; leaves the next non-blank.
void ReadExpression(InStream& fIn, OutStream& fOut, int* Delim);
// Reads one character of a literal; a backslash before it is written, the result is not.
CharComp ReadCharComp(InStream& fIn, OutStream& fOut);
// *EndDelim is a pending single quote: copies it, one character (or backslash and
// character), one more character taken as the closing quote, and the blanks after.
void ReadCharExpr(InStream& fIn, OutStream& fOut, int* EndDelim);
// *EndDelim is a pending double quote: copies the literal through its first unescaped
// closing quote, and the blanks after it.
void ReadString(InStream& fIn, OutStream& fOut, int* EndDelim);
// Copies one token (StartDelim, if not kNoChar, then bytes up to a blank or delimiter)
// or, if StartDelim is a quote, one literal; rewrites a token that is exactly "return";
// copies the blanks after. `Name`, if given, receives the token's first 31 bytes (empty
// after a literal). StartDelim must not be kEndOfInput.
void ReadToken(InStream& fIn, OutStream& fOut, HeldName* Name, int StartDelim, int* EndDelim);
// Called after the '{' that opens a block at depth `Level` (1 for a function body) has
// been written: copies through the matching '}', writing kExitCall before the '}' that
// closes depth 1, or up to end of input.
void ReadBlock(InStream& fIn, OutStream& fOut, int Level);
// Writes the prologue and instruments the whole input.
void Parse(InStream& fIn, OutStream& fOut);

// Instruments `input` held in memory; `chunk` bounds the input block size (for tests).
std::string Instrument(std::string_view input, std::size_t chunk = SIZE_MAX);

}  // namespace hookgen

#endif  // HOOKGEN_SCANNER_H_
