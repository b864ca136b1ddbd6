/*
 * Works out which leading words of a command form the launcher, finds the program a word would
 * start, and words the complaint when there is none. LauncherLength extends the launcher through a
 * chain of wrappers, and CompilerProblem builds on the PATH search in FindProgram. Fingerprint is
 * separate: it gathers version, file stamps and filter settings into text that changes when one of
 * them does. Nothing is cached, so each call reads the environment and file system afresh.
 */
#include "driver/command.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "driver/filter.h"
#include "driver/paths.h"

#ifndef HOOK_VERSION
// Must be a string literal, because Fingerprint joins it to its neighbours by literal
// concatenation.
#define HOOK_VERSION "unknown"
#endif

namespace hookcc {

bool IsCompilerWrapper(const std::string& word) {
  constexpr std::array<std::string_view, 5> kWrappers = {"ccache", "sccache", "distcc", "icecc",
                                                         "buildcache"};
  // The whole base name has to match: /usr/bin/ccache is a wrapper, a name such as ccache-4 is
  // not.
  const std::string base = Basename(word);
  for (std::string_view w : kWrappers) {
    if (base == w) return true;
  }
  return false;
}

size_t LauncherLength(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  // words[n - 1] is the last word accepted so far, so n must start at 1. For `ccache distcc cc -c
  // a.c` n goes 1, 2, 3 and stops, as cc is no wrapper; for `ccache -s` it stays 1.
  size_t n = 1;
  while (n < words.size() && IsCompilerWrapper(words[n - 1]) && !words[n].starts_with("-")) ++n;
  return n;
}

std::string FindProgram(const std::string& word) {
  if (word.empty()) return {};
  if (word.find('/') != std::string::npos) return IsExecutable(word) ? word : std::string();
  const char* env = getenv("PATH");
  // The default list serves only when PATH is unset. A PATH that is set but empty is one empty
  // entry, so the current directory is searched.
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry is the current directory
    const std::string candidate = dir + "/" + word;
    if (IsExecutable(candidate)) return candidate;
    // Tested after the candidate, so that the last entry, which has no colon behind it, is still
    // tried.
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

namespace {

// A word that names an input file rather than a program: a source, header or object.
bool LooksLikeInput(const std::string& word) {
  constexpr std::array<std::string_view, 14> kSuffixes = {
      ".c", ".h", ".i", ".s", ".S", ".o", ".a", ".so", ".cc", ".cpp", ".cxx", ".C", ".m", ".d"};
  const std::string base = Basename(word);
  const size_t dot = base.rfind('.');
  // A leading dot starts a hidden name, not a suffix, so a file called ".c" does not count. Only
  // the last suffix is compared: libz.so.1 yields ".1" and does not match.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view suffix = std::string_view(base).substr(dot);
  for (std::string_view s : kSuffixes) {
    if (suffix == s) return true;
  }
  return false;
}

std::string FileStamp(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return "missing";
  // The nanoseconds tell apart two builds of equal size made within the same second.
  return std::to_string(static_cast<long long>(st.st_size)) + " " +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
}

}  // namespace

std::string CompilerProblem(const std::string& word) {
  if (!FindProgram(word).empty()) return {};
  struct stat st;
  // The stat takes the word as a path, even one without a '/', so a file of that name in the
  // current directory gets the "not a compiler" message although PATH was searched in vain.
  if (stat(word.c_str(), &st) == 0 || LooksLikeInput(word)) {
    return word + ": not a compiler (usage: hookcc COMPILER ARGS...)";
  }
  return word + ": compiler not found";
}

std::string Fingerprint(const std::string& self, const std::string& hookgen) {
  std::string f = "hookcc " HOOK_VERSION "\n";
  f += "hookcc-file " + FileStamp(self) + "\n";
  f += "hookgen-file " + FileStamp(hookgen) + "\n";
  for (const char* name : {"HOOKCC_ONLY", "HOOKCC_EXCLUDE"}) {
    const char* v = getenv(name);
    // An empty setting and an absent one give different text: "HOOKCC_ONLY=" against "HOOKCC_ONLY
    // unset".
    f += std::string(name) + (v ? "=" + std::string(v) : std::string(" unset")) + "\n";
  }
  // The filter's rules, read as a compile reads them (from the current directory).
  const char* value = getenv("HOOKCC_FILTER");
  f += std::string("HOOKCC_FILTER") + (value ? "=" + std::string(value) : std::string(" unset")) +
       "\n";
  Filter filter;
  bool active = false;
  std::string error;
  // The rules are listed besides the setting's value, so editing the filter file changes the
  // fingerprint even when its name stays the same. A filter that cannot be loaded puts its error
  // into the text instead of failing the call.
  if (!LoadFilter(value, &filter, &active, &error)) {
    f += "filter-error " + error + "\n";
  } else {
    // The rules' order must be kept, since the last match decides.
    for (const FilterRule& r : filter.rules()) {
      f += std::string("filter-rule ") + (r.include ? "include " : "exclude ") + r.glob + "\n";
    }
  }
  return f;
}

}  // namespace hookcc
