// The words in front of the compiler's arguments: the compiler itself, or a chain of
// compiler wrappers that ends in it (`hookcc ccache cc`, `hookcc distcc gcc`), and what
// hookcc says when the first word is no compiler at all.
//
// Pure functions of their arguments, the environment and the file system: thread-safe.
#ifndef HOOKCC_DRIVER_COMMAND_H_
#define HOOKCC_DRIVER_COMMAND_H_

#include <cstddef>
#include <string>
#include <vector>

namespace hookcc {

// True for a compiler wrapper whose next argument is the compiler it runs: ccache,
// sccache, distcc, icecc, buildcache (by base name).
bool IsCompilerWrapper(const std::string& word);

// How many of `words` (the command after hookcc) belong to the launcher: the first word,
// and, while the last of them is a wrapper, the next word that is no option. At least 1
// when `words` is not empty.
size_t LauncherLength(const std::vector<std::string>& words);

// The program that running `word` starts: `word` itself when it holds a '/', else the
// first executable regular file of that name in PATH (as execvp searches it); empty when
// there is none.
std::string FindProgram(const std::string& word);

// Empty when `word` names a program that can be run as the compiler; else the one-line
// message (without "hookcc: ") for it: "WORD: not a compiler (usage: hookcc COMPILER
// ARGS...)" for an existing file that is not executable or a word that looks like an
// input file (hello.c, x.o), or "WORD: compiler not found".
std::string CompilerProblem(const std::string& word);

// What the objects hookcc builds depend on besides the compiler and its arguments: its
// version, the size and modification time of hookcc and hookgen, and the settings that
// choose what is instrumented. One `name value` line each; for a compiler cache that
// runs hookcc as the compiler (CCACHE_COMPILERCHECK='%compiler% --fingerprint').
std::string Fingerprint(const std::string& self, const std::string& hookgen);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_COMMAND_H_
