// The C text that hookgen inserts, the one definition that hookgen writes, hookcc checks
// and every test compares with. An instrumented file is its input with these inserted:
//
//   kPrologue                       before everything else
//   kEntryOpen NAME kEntryClose     directly after the '{' that opens a function body;
//                                   NAME is the first kMaxName bytes of the token before
//                                   the body's parameter list
//   kExitCall                       directly before the '}' that closes a function body
//   kReturnOpen return ... kReturnClose
//                                   around a statement that starts with the token
//                                   "return": kReturnOpen before it, and a '}' after the
//                                   ';' that ends it (or ";}" when the input ends first)
//
// A token ends at a blank or at one of kDelimiters. Header-only, constants only; usable
// from any thread.
#ifndef HOOK_INSERTED_TEXT_H_
#define HOOK_INSERTED_TEXT_H_

#include <cstddef>
#include <string_view>

namespace inserted {

inline constexpr std::string_view kPrologue =
    "unsigned int DbxEnterFunc (char *Name);\nvoid DbxExitFunc (unsigned int);\n";
inline constexpr std::string_view kEntryOpen = "unsigned int __x=DbxEnterFunc(\"";
inline constexpr std::string_view kEntryClose = "\");";
inline constexpr std::string_view kExitCall = "DbxExitFunc (__x);";
inline constexpr std::string_view kReturnOpen = "{ DbxExitFunc (__x); ";
inline constexpr std::string_view kReturnClose = "}";

// The names the inserted text introduces into the program.
inline constexpr std::string_view kEnterFunction = "DbxEnterFunc";
inline constexpr std::string_view kExitFunction = "DbxExitFunc";
inline constexpr std::string_view kLocal = "__x";

// The most bytes of a name an entry declaration carries.
inline constexpr std::size_t kMaxName = 31;

// The bytes that end a token besides the six blanks (space, \t, \n, \v, \f, \r). 0xDD is a
// single byte outside ASCII.
inline constexpr std::string_view kDelimiters = "'!%^&*()-+=[]{};:~\xDD,.<>?|";

inline constexpr bool IsDelimiter(unsigned char c) {
  return c != 0 && kDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}
inline constexpr bool IsBlank(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace inserted

#endif  // HOOK_INSERTED_TEXT_H_
