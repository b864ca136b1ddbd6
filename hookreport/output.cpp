#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd_io.h"

namespace hookreport {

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
  fd_ = mkstemp(temp.data());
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
  if (!temp_.empty()) unlink(temp_.c_str());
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
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    Fail(errno);
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace hookreport
