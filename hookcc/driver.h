// hookcc's command: `hookcc COMPILER ARGS...` runs the compiler command with every C
// source that it compiles instrumented (prepared, run through hookgen, checked), and the
// recorder added to a command that links. A file that cannot be instrumented safely is
// built from its original text with one warning; a command that compiles no C source is
// run as it is.
//
// Not thread-safe: it owns the process's temporary files and signal handlers.
#ifndef HOOKCC_DRIVER_H_
#define HOOKCC_DRIVER_H_

#include <string>
#include <string_view>
#include <vector>

namespace hookcc {

// Where hookgen and the recorder's library are, found from hookcc's own path: in a build
// tree (<build>/hookcc/hookcc) the tree's <build>/hookgen/hookgen and <build>/hookrec;
// installed (<prefix>/bin/hookcc) <prefix>/bin/hookgen and <prefix>/<libdir>.
struct Tools {
  std::string hookgen;
  std::string libdir;
};
Tools LocateTools(const std::string& self);

// True when `path` matches one of the colon-separated shell globs in `patterns`. A glob
// without '/' is also matched against the base name, so "hot.c" selects src/hot.c.
bool MatchesAny(std::string_view patterns, const std::string& path);

// The text compiled in place of `path`: hookgen's prologue, a definition that lets the
// entry declaration's string literal pass -Wwrite-strings, `#line 1 "PATH"`, and the
// rest of hookgen's output. `output` must start with the prologue (CheckInstrumented).
std::string CompiledText(const std::string& path, std::string_view output);

// `path` as a C string literal's contents: what a compiler writes for __FILE__.
std::string QuotedPath(const std::string& path);

// `path` as a depfile writes it (spaces and '#' escaped, '$' doubled).
std::string MakeEscaped(const std::string& path);

// Replaces every `from` by `to` in the file at `path`, through a temporary file in the
// same directory and a rename, so that the file is never half-written. Returns false when
// the file could not be read or written (it is then left as it was).
bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// The whole program; returns the exit status.
int HookccMain(int argc, char** argv);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_H_
