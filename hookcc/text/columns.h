// The compiled copy in the cleanup form (form.h), laid out so that the compiler's messages
// name the places they name in the source: the same line, the same column, the caret under
// the same character. Only the entry declarations go in, each directly after its body's
// '{'. Where nothing but blanks follows that '{' on its line, the declaration simply ends
// the line. Where code follows, the declaration ends the line all the same, a `#line`
// gives the next line the number of the '{' line, and the rest of the line follows a
// padding of as many bytes as stood before it on that line: tabs where it had tabs, and
// blanks (in a comment, the characters outside ASCII kept, where the line has some:
// display columns then agree as well as bytes). A line that cannot be renumbered (its
// number unknown, or above `max_line`) keeps the declaration inline.
//
// Pure functions: thread-safe.
#ifndef HOOKCC_TEXT_COLUMNS_H_
#define HOOKCC_TEXT_COLUMNS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

struct Entry {
  size_t pos;                 // offset in the text, just after the body's '{'
  std::string text;           // the entry declaration
  bool stays_inline = false;  // never split its line (a body inside a macro's arguments,
                              // where a #line would be a directive among them)
};

// `text` with hookgen's prologue first and the entries (in offset order) put in as above.
// `numbers` gives each line's number (view.h, LineNumbers).
std::string PutEntries(std::string_view text, const std::vector<Entry>& entries,
                       const std::vector<long>& numbers, long max_line);

// What stands in for `prefix` (the bytes of a line before a point) so that what follows
// keeps its columns: the same number of bytes, no code.
std::string Padding(std::string_view prefix);

// gcc's expanded text (-fdirectives-only) writes each macro definition in a form of its
// own: one line, single blanks, no comments, blank lines for its continuation lines. A
// message about a macro's body then names other columns than the plain compile's. This
// puts back each #define and #undef line of the files that are no system headers as the
// file itself has it (its continuation lines included), where the file's line there is
// that same directive for that same name and holds no trigraph; `read` gives a file's
// text by the path its line markers name (false: it cannot be read). Lines do not move.
std::string WithOwnDefinitions(std::string_view text,
                               const std::function<bool(const std::string&, std::string*)>& read);

// clang's expanded text (-frewrite-includes) keeps the files' #line directives, but the
// line marker it writes after each conditional and include names the file's own line and
// name, which undoes them. This gives those markers the number and name that the file's
// last #line makes them (an include starts its file anew). False when a #line's number is
// not a digit sequence (a macro): that cannot be followed.
bool KeepLineDirectives(std::string* text);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_COLUMNS_H_
