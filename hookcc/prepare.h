// The text hookcc hands to hookgen. hookgen's rules are textual: it scans comments as code
// and takes a string literal written directly after a delimiter for ordinary text. Prepare
// removes both causes without changing what the program means or where its lines are.
//
// Pure function: thread-safe.
#ifndef HOOKCC_PREPARE_H_
#define HOOKCC_PREPARE_H_

#include <string>
#include <string_view>

namespace hookcc {

// hookgen's delimiters: a character that ends a token and starts the next one.
bool IsHookgenDelimiter(unsigned char c);

// Returns `source` with
//  - every comment replaced by one space followed by the line ends it held (so no line
//    moves); inside a preprocessor directive each of those line ends is written as a line
//    splice, so the directive goes on as it did around the comment;
//  - a blank put between a hookgen delimiter and a string literal that follows it directly
//    (never between a prefix such as L or u8 and its quote, nor inside <...> of #include);
//  - a blank put between a hookgen delimiter and the keyword `return` that follows it
//    directly (`;return`, `)return`, `case 1:return`), which hookgen would otherwise read
//    as one token and leave unrewritten.
// Everything else, line splices, literals and directives included, is copied unchanged.
std::string Prepare(std::string_view source);

}  // namespace hookcc

#endif  // HOOKCC_PREPARE_H_
