// The function definitions of a C text as the compiler sees them: every body at file
// level, its braces matched as the compiler matches them, and the identifier that stands
// directly before its parameter list. It reads the view of the text (view.h), in which
// directives, code that is not compiled and the insides of literals are already blank,
// so only code is left to read.
//
// Pure function: thread-safe.
#ifndef HOOKCC_TEXT_FUNCTIONS_H_
#define HOOKCC_TEXT_FUNCTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

struct Function {
  size_t open = 0;                      // offset of the body's '{'
  size_t close = std::string::npos;     // offset of the '}' that matches it (npos: none)
  size_t head = 0;                      // offset of the declaration's first token
  size_t name_pos = std::string::npos;  // offset of the name (npos: none found)
  std::string name;                     // the identifier before the parameter list
  int line = 0;                         // 1-based line of the name (of the '{' without one)
  bool old_style = false;               // declarations stand between ')' and '{'
  bool plain_head = false;              // only blanks stand between ')' and '{'
  bool paren_name = false;              // the name stands inside parentheses
  std::string name_macro;               // the function-like macro whose one argument the name is
                                        // (`PREFIX(name)(...)`): the name recorded is its expansion
};

// The definitions in `view`, in the order of their bodies; `cls` are its classes
// (lexer.h), which the first form finds itself.
std::vector<Function> FindFunctions(std::string_view view);
std::vector<Function> FindFunctions(std::string_view view, const std::vector<uint8_t>& cls);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_FUNCTIONS_H_
