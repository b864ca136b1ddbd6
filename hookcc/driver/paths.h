// Paths and files as hookcc needs them: where its own tools are, which sources the user's
// globs select, and a path as a C string literal spells it.
//
// Pure functions on their arguments and the file system: thread-safe.
#ifndef HOOKCC_DRIVER_PATHS_H_
#define HOOKCC_DRIVER_PATHS_H_

#include <string>
#include <string_view>

namespace hookcc {

// The directory part of `path` ("." when it has none, "/" for a file in the root).
std::string Dirname(const std::string& path);

// The part of `path` after its last '/'.
std::string Basename(const std::string& path);

// True for a regular file that this process may execute.
bool IsExecutable(const std::string& path);

// The running program's own path (/proc/self/exe), or empty when it cannot be read.
std::string SelfPath();

// Reads the whole file into *out. False with errno set when it cannot be read.
bool ReadFile(const std::string& path, std::string* out);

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

// `path` as a C string literal's contents: what a compiler writes for __FILE__.
std::string QuotedPath(const std::string& path);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_PATHS_H_
