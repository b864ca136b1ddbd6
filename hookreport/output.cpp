#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fd_io.h"

namespace hookreport {

namespace {

// The temporary files not yet renamed or removed, for the signal handlers. A slot holds a
// path allocated by strdup, or null; the handlers only read the slots and call unlink(2).
// hookreport writes at most a handful of files at once, and a file that finds no free slot
// is still written, only not cleaned up after a signal.
constexpr int kTempSlots = 32;
std::atomic<char*> temp_paths[kTempSlots];
static_assert(std::atomic<char*>::is_always_lock_free);

// SIGPIPE too: under `hookreport | head` it ends the program, as it ends any filter, and a
// viewer file not yet renamed into place must not stay behind.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveTempsAndDie(int sig) {
  const int saved = errno;
  for (auto& slot : temp_paths) {
    if (char* path = slot.load()) unlink(path);
  }
  // SA_RESETHAND has restored the default action; the signal, blocked while this handler
  // runs, is delivered again when it returns and ends the program as it would have.
  raise(sig);
  errno = saved;
}

void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : kCleanupSignals) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;  // not ours to replace
    struct sigaction sa = {};
    sa.sa_handler = RemoveTempsAndDie;
    sigemptyset(&sa.sa_mask);
    for (const int other : kCleanupSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

// Blocks the cleanup signals for its lifetime, so that a temporary file is never between
// created and listed (or between renamed and unlisted) when a handler runs.
class BlockCleanupSignals {
 public:
  BlockCleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockCleanupSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

int ListTemp(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (!copy) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    char* expected = nullptr;
    if (temp_paths[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void UnlistTemp(int slot) {
  if (slot >= 0) std::free(temp_paths[slot].exchange(nullptr));
}

}  // namespace

Output::Output(int fd, std::string label) : fd_(fd), label_(std::move(label)) {
  buf_.reserve(kFlushAt);
}

Output::Output(const std::string& path) : owns_fd_(true), label_(path) {
  buf_.reserve(kFlushAt);
  // What the name leads to: a regular file (or nothing yet) is replaced in one step; a
  // device, a FIFO, a terminal or a descriptor link such as /dev/stdout is written as a
  // stream, since replacing it would destroy it instead of writing into it. A symbolic link
  // to a regular file stays a link: the file it names is the one replaced.
  std::string target = path;
  mode_t mode = 0;  // the replaced file's permissions, 0 for a new file
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    char* real = realpath(path.c_str(), nullptr);
    const bool regular = real != nullptr && stat(real, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) target = real;
    std::free(real);
    if (!regular) {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd_ < 0) Fail(errno);
      return;
    }
    mode = st.st_mode & 07777;
  }
  path_ = target;
  // The temporary file lies in the target's directory so that rename() replaces the target
  // in one step; its name starts with the target's so that a left-over one is recognisable.
  std::string temp = target + ".XXXXXX";
  InstallCleanupHandlers();
  {
    const BlockCleanupSignals block;
    fd_ = mkstemp(temp.data());
    if (fd_ >= 0) temp_slot_ = ListTemp(temp);
  }
  if (fd_ < 0) {
    Fail(errno);
    return;
  }
  temp_ = temp;
  // mkstemp creates the file 0600; a report keeps the mode of the file it replaces, or gets
  // the usual mode for new files.
  if (mode == 0) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
}

Output::~Output() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  const BlockCleanupSignals block;
  if (!temp_.empty()) unlink(temp_.c_str());
  UnlistTemp(temp_slot_);
}

void Output::WriteUnsigned(std::uint64_t v) {
  char tmp[20];
  const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  Write(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
}

void Output::Fail(int err) {
  if (error_.empty()) error_ = label_ + ": " + std::strerror(err);
}

void Output::Flush() {
  if (capture_) {
    capture_->append(buf_);
    buf_.clear();
    return;
  }
  if (!ok() || fd_ < 0) {
    buf_.clear();
    return;
  }
  if (!fdio::WriteAll(fd_, buf_)) Fail(errno);
  buf_.clear();
}

bool Output::Commit() {
  Flush();
  if (!owns_fd_) return ok();
  if (fd_ >= 0) {
    if (close(fd_) != 0) Fail(errno);
    fd_ = -1;
  }
  if (!ok()) return false;
  if (path_.empty()) return true;  // written as a stream: nothing to rename
  if (temp_.empty()) return false;
  const BlockCleanupSignals block;
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    Fail(errno);
    return false;
  }
  temp_.clear();
  UnlistTemp(temp_slot_);
  temp_slot_ = -1;
  return true;
}

int CreateSpillFile(const std::string& near) {
  std::string path;
  if (near.empty()) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/hookreport.spill.XXXXXX";
  } else {
    path = near + ".spill.XXXXXX";
  }
  const BlockCleanupSignals block;  // never a named spill file left behind by a signal
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

namespace {

// What a named file is, as far as destroying it goes: a regular file by device and inode,
// or, where nothing exists yet, its absolute path with . and .. and links resolved as far
// as they exist.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

FileIdentity Identify(const struct stat& st) {
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, {}};
}

FileIdentity IdentifyPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return Identify(st);
  FileIdentity id;
  std::error_code ec;
  id.path = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (ec) id.path = path;
  return id;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino;
  return !a.exists && !b.exists && a.path == b.path;
}

}  // namespace

std::string CheckOutputs(const std::vector<NamedFile>& outputs,
                         const std::vector<NamedFile>& inputs) {
  std::vector<FileIdentity> in;
  for (const NamedFile& f : inputs) {
    struct stat st;
    if (f.fd >= 0 && fstat(f.fd, &st) == 0) {
      in.push_back(Identify(st));
    } else {
      in.push_back(IdentifyPath(f.path));
    }
  }
  std::vector<FileIdentity> out;
  for (const NamedFile& f : outputs) {
    if (!f.path.empty()) {
      out.push_back(IdentifyPath(f.path));
      continue;
    }
    // A closed standard output is nothing that could be destroyed.
    struct stat st;
    out.push_back(fstat(STDOUT_FILENO, &st) == 0 ? Identify(st)
                                                 : FileIdentity{true, false, 0, 0, {}});
  }
  for (std::size_t o = 0; o < out.size(); ++o) {
    const std::string label = outputs[o].path.empty() ? "stdout" : outputs[o].path;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (Same(out[o], in[i])) {
        std::string what = label + ": would overwrite the input file";
        if (inputs[i].path != label) what += " " + inputs[i].path;
        return what;
      }
    }
    for (std::size_t p = 0; p < o; ++p) {
      if (Same(out[o], out[p])) return label + ": named for two outputs";
    }
  }
  return {};
}

}  // namespace hookreport
