// The hookgen scanner: copies C source from an InStream to an OutStream, every input byte
// exactly once and in order, and inserts the recording calls of the profiler
// (inserted_text.h):
//   - the prologue before everything else,
//   - the entry declaration directly after the '{' of every function body, where a
//     function body is a '{' that follows a parenthesised group at top level with nothing
//     but blanks in between, and its name is the first 31 bytes of the token before the
//     '(',
//   - the exit call directly before the closing '}' of every function body,
//   - every statement that starts with the bare token "return" wrapped as
//     kReturnOpen "return" ... ";" kReturnClose (its text up to the next ';' copied in
//     between).
// There is no C grammar: comments, strings and preprocessor lines are scanned as code.
// Every byte value, 0 included, is an ordinary character.
//
// Nesting of parentheses and braces is followed with counters, so any depth runs in
// constant memory. Nothing is allocated and nothing is kept between calls: calls on
// distinct streams may run on several threads at once.
#ifndef HOOKGEN_SCANNER_H_
#define HOOKGEN_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stream.h"

namespace hookgen {

// Writes the prologue to `out` and instruments the whole of `in`. Does not flush `out`.
void Parse(InStream& in, OutStream& out);

// Instruments `input` held in memory; `chunk` bounds the input block size (for tests).
std::string Instrument(std::string_view input, std::size_t chunk = SIZE_MAX);

}  // namespace hookgen

#endif  // HOOKGEN_SCANNER_H_
