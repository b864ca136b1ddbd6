// Checks what hookgen made of a text, one function definition at a time: each inserted
// text must stand where it means what hookgen intended, judged on the real text (its
// literals and directives, by hookcc's own C lexer) and on the definitions the compiler
// sees (functions.h). hookgen knows no C grammar, so a brace or a semicolon in a literal,
// an old-style definition or a macro can make it insert text that compiles into
// something else; such a function is better built without instrumentation, and the rest
// of its file with.
//
// Pure functions: thread-safe.
#ifndef HOOKCC_TEXT_CHECK_H_
#define HOOKCC_TEXT_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/functions.h"
#include "text/insertions.h"

namespace hookcc {

// What became of one definition.
struct FunctionCheck {
  bool instrumented = false;
  std::string cause;  // when not: why, in a user's words
};

struct FileCheck {
  bool ok = false;     // false: nothing in the file can be instrumented (line, reason)
  int line = 0;        // when not ok: the line of the problem (1-based)
  std::string reason;  // when not ok: what is wrong, in a few words
  std::vector<FunctionCheck> functions;  // one per definition, in the same order
  int instrumented = 0;                  // definitions whose insertions are all sound
  size_t stray = std::string::npos;      // offset of the first insertion outside every
                                         // definition (such insertions are left out)
};

// `text` is the real text (the source) and `cls` its classes (lexer.h), `view` its view
// (view.h) and `view_cls` the view's classes, and `functions` the definitions in the view; `ins`
// are hookgen's insertions from its output of the view, tied to `functions` (Tie). A definition is
// instrumented when it has exactly
//  - one entry declaration, directly after its '{', with a name that is a plain string;
//  - one exit call, directly before its '}';
//  - rewritten returns that are the keyword in code, each closed after the ';' that
//    ends that very statement (parentheses, brackets and braces of the view balance
//    between them).
// A `return` that comes from a macro's expansion is not seen by hookgen (the view has no
// directives). Where the compiler records the exit on every way out of the body
// (`cleanup`: it has the cleanup attribute, form.h), such a return and one that hookgen
// did not rewrite record it too. Elsewhere they would leave the function without the
// exit call: a definition that uses one of `returning_macros` (when given) or holds a
// `return` in the code of the view that hookgen did not rewrite is not instrumented.
// A definition with a `musttail` return is never instrumented (returns.h).
// The file as a whole fails when it names DbxEnterFunc, DbxExitFunc or __x itself.
// Every insertion of a return is tied, like its opening, to the opening's definition.
FileCheck CheckFunctions(std::string_view text, const std::vector<uint8_t>& cls,
                         std::string_view view, const std::vector<uint8_t>& view_cls,
                         const std::vector<Function>& functions, std::vector<Insertion>* ins,
                         const std::unordered_set<std::string>* returning_macros = nullptr,
                         bool cleanup = false);

// The same verdict for a whole file, with `input` as its own view: ok when every
// insertion hookgen made in `output` is sound. For tests and the fuzz target.
struct CheckResult {
  bool ok = false;
  int bodies = 0;      // function bodies that got an entry declaration (when ok)
  int line = 0;        // when not ok: the input line of the problem (1-based)
  std::string reason;  // when not ok: what is wrong, in a few words
};
CheckResult CheckInstrumented(std::string_view input, std::string_view output);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_CHECK_H_
