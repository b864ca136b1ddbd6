// The trace's directory. See trace_dir.h.
#include "trace_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hookrec {
namespace {

enum Setting {
  kUnread,      // not read yet
  kHere,        // no setting: the current directory
  kShared,      // a directory without %p
  kPerProcess,  // a directory of this process's own
  kUnusable,    // recording stops: the pattern cannot be used, or a fork child records nothing
};
Setting setting = kUnread;

// This process is a fork child whose parent had not read the setting: it records only
// into a directory of its own (a pattern with %p).
bool child_of_fork = false;

// The directory, while the trace files are not open yet; -1 once they are, or when it
// could not be opened.
int dir_fd = -1;
dev_t dir_dev;
ino_t dir_ino;

// The expanded path and the program's name: static, the lock makes them one caller's.
char path[PATH_MAX];
char exe[PATH_MAX];

bool Append(char* out, std::size_t cap, std::size_t& n, const char* s) {
  const std::size_t len = strlen(s);
  if (len >= cap - n) return false;
  memcpy(out + n, s, len);
  n += len;
  out[n] = '\0';
  return true;
}

// The base name of /proc/self/exe, or nullptr.
const char* ProgramName() {
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  exe[n] = '\0';
  const char* slash = strrchr(exe, '/');
  const char* base = slash != nullptr ? slash + 1 : exe;
  return *base != '\0' ? base : nullptr;
}

// Opens the directory p names (p is changed and restored), creating its last component
// when missing: a descriptor (O_PATH) of a directory the effective user owns, or -1.
int OpenDir(char* p) {
  std::size_t n = strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
  char* slash = strrchr(p, '/');
  int parent = AT_FDCWD;
  const char* last = p;
  if (slash == p && p[1] == '\0') {
    last = "/";  // the root itself
  } else if (slash == p) {
    parent = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    last = slash + 1;
  } else if (slash != nullptr) {
    *slash = '\0';
    parent = open(p, O_PATH | O_DIRECTORY | O_CLOEXEC);
    *slash = '/';
    last = slash + 1;
  }
  if (parent == -1) return -1;
  int fd = -1;
  if (mkdirat(parent, last, 0700) == 0 || errno == EEXIST) {
    fd = openat(parent, last, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (parent != AT_FDCWD) close(parent);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  dir_dev = st.st_dev;
  dir_ino = st.st_ino;
  return fd;
}

// Reads the setting and resolves the directory.
void Resolve() {
  const char* pattern = secure_getenv("HOOKREC_DIR");
  if (pattern == nullptr || *pattern == '\0') {
    setting = child_of_fork ? kUnusable : kHere;
    return;
  }
  setting = kUnusable;
  const char* name = strstr(pattern, "%e") != nullptr ? ProgramName() : nullptr;
  bool per_process = false;
  if (!ExpandTraceDir(pattern, static_cast<long>(getpid()), name, path, sizeof path, per_process))
    return;
  if (child_of_fork && !per_process) return;
  setting = per_process ? kPerProcess : kShared;
  dir_fd = OpenDir(path);
}

}  // namespace

bool ExpandTraceDir(const char* pattern, long pid, const char* exe_name, char* out, std::size_t cap,
                    bool& per_process) {
  per_process = false;
  if (cap == 0) return false;
  std::size_t n = 0;
  out[0] = '\0';
  for (const char* p = pattern; *p != '\0'; ++p) {
    char piece[24];
    if (*p != '%') {
      piece[0] = *p;
      piece[1] = '\0';
    } else if (p[1] == 'p') {
      // The decimal digits of pid, written backwards, then turned round.
      char digits[24];
      int len = 0;
      unsigned long v = pid < 0 ? 0 : static_cast<unsigned long>(pid);
      do {
        digits[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (int i = 0; i < len; ++i) piece[i] = digits[len - 1 - i];
      piece[len] = '\0';
      per_process = true;
      ++p;
    } else if (p[1] == 'e') {
      if (exe_name == nullptr || !Append(out, cap, n, exe_name)) return false;
      ++p;
      continue;
    } else if (p[1] == '%') {
      piece[0] = '%';
      piece[1] = '\0';
      ++p;
    } else {
      return false;  // an unknown escape, or a % at the end
    }
    if (!Append(out, cap, n, piece)) return false;
  }
  return n > 0;
}

int TraceDir() {
  if (setting == kUnread) Resolve();
  switch (setting) {
    case kHere:
      return AT_FDCWD;
    case kShared:
    case kPerProcess: {
      // The program may have closed the descriptor, or another file now has its number.
      struct stat st;
      if (dir_fd >= 0 && fstat(dir_fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dir_dev &&
          st.st_ino == dir_ino)
        return dir_fd;
      dir_fd = -1;
      return -1;
    }
    default:
      return -1;
  }
}

void TraceDirDone() {
  if (dir_fd >= 0) close(dir_fd);
  dir_fd = -1;
}

bool TraceDirForkChild() {
  if (dir_fd >= 0) close(dir_fd);
  dir_fd = -1;
  switch (setting) {
    case kUnread:
    case kPerProcess:
      setting = kUnread;
      child_of_fork = true;
      return true;
    default:
      setting = kUnusable;
      return false;
  }
}

}  // namespace hookrec
