/*
 * Creates temporary files and directories and keeps their names in one registry, which
 * RemoveTemps() walks on a normal exit or from the signal handler. Each creator that registers a
 * name blocks the handled signals from before the creation until the entry is in. Directories go
 * by rmdir(), so whatever is put in them has to be registered or removed as well.
 */
#include "driver/tempfiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace hookcc {
namespace {

// `path` is a strdup() copy kept for the life of the process, so the handler can use it without
// allocating.
struct Entry {
  char* path;
  bool dir;
};

// Read by the signal handler; changed only with the handled signals blocked.
std::vector<Entry>* g_entries = nullptr;
volatile sig_atomic_t g_child = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Nests: Register() blocks again inside a creator's block, and its destructor restores a mask in
// which the signals are still blocked.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void Register(const std::string& path, bool dir) {
  BlockSignals block;
  if (!g_entries) g_entries = new std::vector<Entry>;
  g_entries->push_back({strdup(path.c_str()), dir});
}

void OnSignal(int sig) {
  const int saved = errno;
  // The test matters: kill() with pid 0 would signal the whole process group.
  if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
  RemoveTemps();
  // The signal is blocked while its handler runs, so it is unblocked after the default action is
  // back; raise() then ends the process by that signal, and the parent sees it.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  errno = saved;
}

}  // namespace

std::string TempRoot() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

void InstallCleanupHandlers() {
  for (int s : kSignals) {
    struct sigaction old;
    // A signal ignored from the start, such as SIGHUP under nohup, stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Blocks the other handled signals too, so that one cleanup is not interrupted by another.
    for (int t : kSignals) sigaddset(&sa.sa_mask, t);
    sigaction(s, &sa, nullptr);
  }
}

bool MakeTempDir(std::string* path) {
  std::string tmpl = TempRoot() + "/hookcc-XXXXXX";
  BlockSignals block;  // no window between creating and registering
  if (!mkdtemp(tmpl.data())) return false;
  Register(tmpl, true);
  *path = tmpl;
  return true;
}

bool MakeStableTempDir(std::string_view key, std::string* path) {
  uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (unsigned char b : key) {
    h ^= b;
    h *= 1099511628211ull;
  }
  // 16 zero-padded digits and the terminating null.
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  const std::string base = TempRoot() + "/hookcc-" + hex;
  // Tries the plain name, then -1 to -7. Only a name already taken leads on to the next; any other
  // error is returned at once.
  for (int n = 0; n < 8; ++n) {
    const std::string dir = n == 0 ? base : base + "-" + std::to_string(n);
    BlockSignals block;
    if (mkdir(dir.c_str(), 0700) == 0) {
      Register(dir, true);
      *path = dir;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return MakeTempDir(path);
}

int CreateTempFileIn(const std::string& dir, const std::string& name, std::string* path) {
  std::string p = dir + "/" + name;
  BlockSignals block;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  Register(p, false);
  *path = p;
  return fd;
}

int AnonymousTempFile() {
  std::string tmpl = TempRoot() + "/hookcc-XXXXXX.tmp";
  BlockSignals block;
  // 4 is the length of ".tmp", which follows the X's.
  const int fd = mkstemps(tmpl.data(), 4);
  if (fd < 0) return -1;
  // The open descriptor keeps the file alive without a name, so there is nothing to register.
  unlink(tmpl.c_str());
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void RemoveTemps() {
  if (!g_entries) return;
  for (const Entry& e : *g_entries) {
    if (!e.dir) unlink(e.path);
  }
  // Newest first, so a directory made inside an earlier one is removed before it.
  for (auto it = g_entries->rbegin(); it != g_entries->rend(); ++it) {
    if (it->dir) rmdir(it->path);
  }
}

void SetChild(pid_t pid) {
  g_child = pid;
}

}  // namespace hookcc
