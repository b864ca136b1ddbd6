// The name a function is recorded under. hookgen records the token it read last before a
// parameter list, cut to 31 bytes: a name written after a parenthesised group
// (`EXPORT(void) name(`) loses its first letter, a pointer-returning function written
// `char *name(` is recorded as "*name", and long names that share their first 31 bytes
// merge. hookcc records the function's own identifier instead, and gives a long one a
// short form that stays distinct.
//
// Pure functions: thread-safe, no state between calls.
#ifndef HOOKCC_TEXT_NAMES_H_
#define HOOKCC_TEXT_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inserted_text.h"

namespace hookcc {

// The identifier of the function whose body opens with the '{' at `brace`: the identifier
// directly before its parameter list. Walks back from the brace over attributes and asm
// labels after the declarator (`__attribute__((cold))`, `__asm__("x")`, `[[nodiscard]]`),
// a bare macro word there, and the parameter declarations of an old-style definition, then
// into a parenthesised declarator (`int (*name(int))(char)`). `cls` is Classify(text):
// only code outside preprocessor directives counts, line splices are skipped (also inside
// the identifier). Returns "" when no identifier stands there.
std::string FunctionName(std::string_view text, const std::vector<uint8_t>& cls, size_t brace);

// Whether `w` is a word that introduces a group which is no part of a declarator: an
// attribute (`__attribute__`, `__declspec`), an asm label or a `_Pragma`.
bool IsAnnotationWord(std::string_view w);

// 32-bit FNV-1a of `bytes`.
uint32_t Fnv1a32(std::string_view bytes);

// The longest name recorded as it is.
inline constexpr size_t kMaxRecordedName = inserted::kMaxName;

// The form of `name` that is recorded: `name` itself when it has at most 31 bytes; else its
// first 24 bytes, '~', and the low 24 bits of Fnv1a32(name) as 6 lower-case hex digits (31
// bytes). The same name has the same form in every build.
std::string RecordedName(std::string_view name);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_NAMES_H_
