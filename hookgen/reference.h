// A literal rendering of hookgen's scanning rules: one character at a time, one recursive
// call per open parenthesis and per open brace, the token in a growing string. It is slow
// and its stack grows with the nesting, so it serves only as the yardstick that the tests
// and the fuzz target hold the fast scanner (scanner.h) to. Byte 0 is an ordinary byte
// and tokens have no length limit here too.
#ifndef HOOKGEN_REFERENCE_H_
#define HOOKGEN_REFERENCE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hookgen::reference {

// This rendering's own copy of the texts the instrumenter inserts, of the delimiters and
// of the name limit, written out here and not taken from inserted_text.h, so that the
// yardstick does not move with what it measures; a test checks that the two agree.
inline constexpr std::string_view kPrologue =
    "unsigned int DbxEnterFunc (char *Name);\nvoid DbxExitFunc (unsigned int);\n";
inline constexpr std::string_view kEntryOpen = "unsigned int __x=DbxEnterFunc(\"";
inline constexpr std::string_view kEntryClose = "\");";
inline constexpr std::string_view kExitCall = "DbxExitFunc (__x);";
inline constexpr std::string_view kReturnOpen = "{ DbxExitFunc (__x); ";
inline constexpr std::string_view kReturnClose = "}";
inline constexpr std::size_t kMaxName = 31;
// The 25 delimiters, 0xDD the one byte outside ASCII, and the six blanks.
inline constexpr std::string_view kDelimiters = "'!%^&*()-+=[]{};:~\xDD,.<>?|";
inline constexpr std::string_view kBlanks = " \t\n\v\f\r";

// The instrumented text for `input`. Thread-safe.
std::string Instrument(std::string_view input);

// Checks the output of the fast scanner against its input, given the (offset, length) of
// every inserted text as OutStream::TraceInsertions records them: deleting the inserted
// texts must give back the input exactly, and each inserted text must be one the
// instrumenter writes, in a place where it writes it. Returns "" if all holds, otherwise
// what is wrong.
std::string CheckInsertions(std::string_view input, std::string_view output,
                            const std::vector<std::pair<std::size_t, std::size_t>>& spans);

}  // namespace hookgen::reference

#endif  // HOOKGEN_REFERENCE_H_
