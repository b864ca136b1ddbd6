// A literal rendering of hookgen's scanning rules: one character at a time, one recursive
// call per open parenthesis and per open brace, the token in a growing string. It is slow
// and its stack grows with the nesting, so it serves only as the yardstick that the tests
// and the fuzz target hold the fast scanner (scanner.h) to. Byte 0 is an ordinary byte
// and tokens have no length limit here too.
#ifndef HOOKGEN_REFERENCE_H_
#define HOOKGEN_REFERENCE_H_

#include <string>
#include <string_view>

namespace hookgen::reference {

// The instrumented text for `input`. Thread-safe.
std::string Instrument(std::string_view input);

}  // namespace hookgen::reference

#endif  // HOOKGEN_REFERENCE_H_
