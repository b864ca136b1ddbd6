/*
 * Answers questions about paths and files with plain POSIX calls, keeping no state between them.
 * LocateTools builds on Dirname and IsExecutable to tell a build tree from an installation, and
 * MatchesAny builds on Basename.
 */
#include "driver/paths.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fd_io.h"

#ifndef HOOKCC_INSTALL_LIBDIR
#define HOOKCC_INSTALL_LIBDIR "lib"
#endif

namespace hookcc {

std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SelfPath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating NUL, so its count sets the length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool ReadFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fdio::ReadToEnd(fd, out);
  close(fd);
  return ok;
}

Tools LocateTools(const std::string& self) {
  const std::string dir = Dirname(self);
  const std::string parent = Dirname(dir);
  // An empty base avoids a doubled slash: for /bin/hookcc the parent is "/", and the library
  // directory becomes /lib by default.
  const std::string base = parent == "/" ? "" : parent;
  Tools t;
  if (IsExecutable(base + "/hookgen/hookgen")) {
    t.hookgen = base + "/hookgen/hookgen";
    t.libdir = base + "/hookrec";
  } else {
    t.hookgen = dir + "/hookgen";
    const std::string libdir = HOOKCC_INSTALL_LIBDIR;
    t.libdir = libdir.starts_with("/") ? libdir : base + "/" + libdir;
  }
  return t;
}

bool MatchesAny(std::string_view patterns, const std::string& path) {
  const std::string base = Basename(path);
  while (true) {
    const size_t colon = patterns.find(':');
    const std::string glob(patterns.substr(0, colon));
    // Empty pieces, as between the colons of "x.c::y.c", select nothing.
    if (!glob.empty()) {
      if (fnmatch(glob.c_str(), path.c_str(), 0) == 0) return true;
      // A glob with a '/' gets only the whole-path test above, so "src/hot.c" does not select
      // other/src/hot.c.
      if (glob.find('/') == std::string::npos && fnmatch(glob.c_str(), base.c_str(), 0) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

std::string QuotedPath(const std::string& path) {
  std::string q;
  // Unsigned, so that bytes from 0x80 up do not compare below 0x20; they are copied unchanged.
  for (unsigned char c : path) {
    if (c == '\\' || c == '"') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      // An octal escape takes at most three digits, so writing all three keeps a digit that
      // follows in the path out of it.
      snprintf(buf, sizeof buf, "\\%03o", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q;
}

}  // namespace hookcc
