// Return statements that an instrumented body must not hold as hookgen left them: a
// `return` keyword that hookgen did not rewrite (where the compiler has no cleanup
// attribute, that way out of the body would record no exit), and a `musttail` return
// (a call that must stay a tail call cannot be followed by the recording of the exit).
//
// Pure function: thread-safe.
#ifndef HOOKCC_TEXT_RETURNS_H_
#define HOOKCC_TEXT_RETURNS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

struct ReturnProblem {
  size_t pos = std::string_view::npos;  // offset of the keyword (npos: none)
  const char* reason = nullptr;         // in a user's words
};

// The first problem in the body from `open` to `close` (offsets of its braces in `text`,
// classified by `cls`): a `musttail` word in code, or, when `unrewritten` is set, a
// `return` keyword in code outside any directive that is not at one of `rewritten` (the
// sorted offsets where hookgen rewrote a return).
ReturnProblem CheckReturns(std::string_view text, const std::vector<uint8_t>& cls, size_t open,
                           size_t close, const std::vector<size_t>& rewritten,
                           bool unrewritten = true);

// `text` with a blank put between a hookgen delimiter and the keyword `return` in code
// that follows it directly (`;return`, `)return`, `case 1:return`), which hookgen would
// otherwise read as one token and leave unrewritten. Lines do not move; nothing else
// changes. `cls` are the text's classes (lexer.h), which the first form finds itself;
// `spaced_cls`, when given, receives those of the result.
std::string BlankBeforeReturns(std::string_view text);
std::string BlankBeforeReturns(std::string_view text, const std::vector<uint8_t>& cls,
                               std::vector<uint8_t>* spaced_cls);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_RETURNS_H_
