// The form in which hookcc compiles hookgen's insertions. hookgen records a function's
// exit before a return statement's expression is evaluated, so a call in `return f(x);`
// would be recorded after its caller had left. Where the compiler has a cleanup attribute
// (gcc, clang: __GNUC__), the entry declaration's local gets a cleanup function that
// records the exit when the body is left in any way, after the return value is computed,
// and the exit calls hookgen inserted do nothing. Elsewhere the exit calls stay as hookgen
// wrote them. The choice is made by the compiler, with #if in the text hookcc adds.
//
// Constants and pure functions: thread-safe.
#ifndef HOOKCC_TEXT_FORM_H_
#define HOOKCC_TEXT_FORM_H_

#include <string>
#include <string_view>

namespace hookcc {

// The definitions that hookcc puts between hookgen's prologue and the source's text: the
// cleanup function and the two macros of the cleanup form, and a definition that lets
// the entry declaration's string literal pass -Wwrite-strings and -Wcast-qual. Clean
// under -Wall -Wextra -pedantic in C89, C99 and later, with or without the attribute, and
// under the stricter sets projects build with (-Wunused-macros, -Wunused-function,
// clang's -Wused-but-marked-unused) in a text with at least one instrumented body.
std::string_view FormDefinitions();

// The definitions for a compiler known to have the cleanup attribute, where only the entry
// declarations are put in (hookgen's exit calls and rewritten returns are left out: the
// cleanup records every exit): the cleanup function, __hookcc_scope and the entry's macro,
// with no #if and no DbxExitFunc macro (which nothing would use).
std::string_view CleanupFormDefinitions();

// The entry declaration for a function recorded under `name` (a plain string: no quote,
// backslash or line end), in the form FormDefinitions() defines.
std::string EntryDeclaration(std::string_view name);

// The definitions that turn a macro call into the string of its expansion, for the entry
// declarations of names formed by a macro; put after FormDefinitions() in a text that has
// one (so that -Wunused-macros has nothing to say).
std::string_view ExpandedNameDefinitions();

// The entry declaration for a function whose name is formed by the function-like macro
// `macro` from `word` (`PREFIX(word)`): recorded under the name as the compiler expands it
// there.
std::string ExpandedEntryDeclaration(std::string_view macro, std::string_view word);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_FORM_H_
