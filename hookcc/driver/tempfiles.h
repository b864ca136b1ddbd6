// hookcc's temporary files and directories: private (mode 0600 / 0700) under $TMPDIR, or
// /tmp when it is unset or empty, and removed on every path: by RemoveTemps() on a normal
// exit, and by a handler for SIGINT, SIGTERM and SIGHUP that removes them, passes the
// signal on to a running child and then dies of the same signal.
//
// Thread safety: none; hookcc is single-threaded. The registry is safe against its own
// signal handler: signals are blocked while it changes.
#ifndef HOOKCC_DRIVER_TEMPFILES_H_
#define HOOKCC_DRIVER_TEMPFILES_H_

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace hookcc {

// The directory temporary files go to.
std::string TempRoot();

// Installs the signal handler (for each signal that is not ignored). Call once.
void InstallCleanupHandlers();

// Creates a private directory and registers it for removal. Returns false and sets errno
// on failure.
bool MakeTempDir(std::string* path);

// Creates a private directory whose name depends only on `key` (hookcc-HASH under
// TempRoot()), so that the same command compiles its copies at the same paths in every
// build and a compiler cache in front of the compiler finds them again. When that name is
// taken (the same command running at the same time, or a directory left by a killed run)
// the next of a few numbered variants is used, then a random name. Registers it for
// removal. Returns false and sets errno on failure.
bool MakeStableTempDir(std::string_view key, std::string* path);

// Creates the file `name` (a base name) inside `dir` with O_EXCL and mode 0600, registers
// it and returns its descriptor (close-on-exec), or -1 with errno set.
int CreateTempFileIn(const std::string& dir, const std::string& name, std::string* path);

// Creates an anonymous temporary file: made by mkstemps and unlinked at once, so nothing
// is left behind whatever happens. Returns the descriptor (close-on-exec) or -1.
int AnonymousTempFile();

// A file descriptor closed when it goes out of scope (owns it; not copyable).
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes every registered file and directory (files first). Async-signal-safe.
void RemoveTemps();

// The child process that the handler passes a signal on to; 0 for none.
void SetChild(pid_t pid);

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_TEMPFILES_H_
