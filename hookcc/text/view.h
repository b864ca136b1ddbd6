// The view of a source text that hookgen reads: the same length and the same line breaks,
// with what would mislead its textual rules made blank.
//  - Every comment is blank (so a `return` or a parenthesis in one does no harm), and so
//    is every preprocessor directive, continuation lines included.
//  - Every conditional branch that the compiler does not compile for this command line is
//    blank. Which are compiled is told by the compiler's own preprocessor: it is run on a
//    copy with a marker line after each #if, #ifdef, #ifndef, #elif, #elifdef, #elifndef
//    and #else, and the markers that come out name the branches it kept.
//  - Inside string and character literals every byte but the quotes, the backslashes of
//    escapes and the characters they escape is a neutral letter, so nothing in a literal
//    can end a return statement, open a body or start a token.
//  - The head of every definition the compiler sees (NormaliseHeads) reads as hookgen
//    expects one: the name directly before "(", blanks, ")" and the body's "{", with no
//    other parenthesis before the name.
// Insertions that hookgen makes in the view are made at the same offsets in the real text,
// which keeps its comments.
//
// Pure functions: thread-safe.
#ifndef HOOKCC_TEXT_VIEW_H_
#define HOOKCC_TEXT_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/functions.h"

namespace hookcc {

// One branch of a conditional: the text after the directive that opens it (#if, #elif,
// #else, ...), up to the line of the next directive of the same conditional.
struct Branch {
  size_t begin;   // offset just after the opening directive's line end
  size_t end;     // offset of the line that holds the next #elif, #else or #endif
  long line = 0;  // the number the preprocessor gives the line at `begin` (0: unknown, after
                  // a #line whose number is a macro)
  // The last branch of a conditional: the offset just after its #endif's line, and that
  // line's number (npos: no #endif).
  size_t resume = std::string_view::npos;
  long resume_line = 0;
};

// The branches of every conditional in `text` (classified by Classify), in text order. Line
// numbers follow the text's own #line directives (and `# N` line markers), read as if every
// one of them were compiled.
std::vector<Branch> FindBranches(std::string_view text, const std::vector<uint8_t>& cls);

// The number the compiler gives each line of `text` (index 0: the first line), following
// the #line directives (and `# N` line markers) of the branches that are compiled
// (`compiled` as for MakeView; empty: every branch). 0 where it is unknown: after a #line
// whose number is a macro.
std::vector<long> LineNumbers(std::string_view text, const std::vector<uint8_t>& cls,
                              const std::vector<Branch>& branches,
                              const std::vector<bool>& compiled);

// The prefix of the marker words; a text that holds it cannot be marked.
inline constexpr std::string_view kMarker = "hookcc_branch_";

// `text` with a line "hookcc_branch_N" at the beginning of branch N, followed by a line
// `#line L` that gives the branch's first line its own number again, and the same `#line`
// after each #endif (a branch that is skipped still counts its marker's lines), so that
// __LINE__ means in the copy what it means in the text.
std::string MarkedCopy(std::string_view text, const std::vector<Branch>& branches);

// For each of `count` branches: whether its marker stands in the preprocessor's output.
std::vector<bool> CompiledBranches(std::string_view preprocessed, size_t count);

// The names of the macros whose body holds the word `return`, from preprocessor output
// that lists the definitions (-dD).
std::unordered_set<std::string> MacrosThatReturn(std::string_view preprocessed);

// The view of `text` (classified by `cls`), blanking the branches whose `compiled` entry is
// false (an empty `compiled`: every branch is compiled). When `view_cls` is given it
// receives the view's classes, derived from `cls`: what Classify would say of the view,
// but that a '#' which a comment over a line end puts after code (no directive to the
// compiler) stays code, though it stands first on its line once the comment is blank.
std::string MakeView(std::string_view text, const std::vector<uint8_t>& cls,
                     const std::vector<Branch>& branches, const std::vector<bool>& compiled,
                     std::vector<uint8_t>* view_cls = nullptr);

// Rewrites the heads of `functions` (found in `*view`) in place: every parenthesis from
// the declaration's start to the name is blank, and what stands between the name and the
// body's '{' becomes "(", blanks and ")" (line breaks kept). Definitions without a name are
// left as they are. `view_cls`, when given, are the view's classes, kept up to date.
void NormaliseHeads(const std::vector<Function>& functions, std::string* view,
                    std::vector<uint8_t>* view_cls = nullptr);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_VIEW_H_
