// Checks what hookgen made of a text: lines its output up with the text it was given and
// confirms, with hookcc's own C lexer, that each inserted text stands where it means what
// hookgen intended. hookgen knows no C grammar, so a brace or a semicolon inside a literal,
// an old-style definition or a macro can make it insert text that compiles into something
// else; such a file is better built without instrumentation.
//
// Pure function: thread-safe.
#ifndef HOOKCC_CHECK_H_
#define HOOKCC_CHECK_H_

#include <string>
#include <string_view>

#include "inserted_text.h"

namespace hookcc {

// The two prototypes hookgen writes before anything else.
using inserted::kPrologue;

struct CheckResult {
  bool ok = false;
  int bodies = 0;      // function bodies that got an entry declaration (when ok)
  int line = 0;        // when not ok: the input line of the problem (1-based)
  std::string reason;  // when not ok: what is wrong, in a few words
};

// `input` is the text hookgen read, `output` what it wrote. The result is ok when
//  - the output is the prologue followed by the input with only hookgen's insertions: the
//    entry declaration, the exit call, and the braces and exit call of a rewritten return;
//  - every entry declaration directly follows a `{` that is code at file level, and the
//    `}` that matches that brace (by the C lexer) has the exit call directly before it, and
//    no other exit call stands anywhere;
//  - every rewritten return is the keyword in code, inside an instrumented body (or in a
//    preprocessor directive), and the inserted `}` follows the `;` that ends that very
//    statement: parentheses, brackets and braces balance between the two, and the `;` is
//    code in the same directive or outside any;
//  - every `return` keyword in code in an instrumented body (outside directives) is one
//    that hookgen rewrote, and no body holds a `musttail` return (returns.h);
//  - the input itself does not name DbxEnterFunc, DbxExitFunc or __x, so nothing that
//    hookgen inserts can be confused with the program's own text.
CheckResult CheckInstrumented(std::string_view input, std::string_view output);

}  // namespace hookcc

#endif  // HOOKCC_CHECK_H_
