#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hookreport {

Output::Output(int fd, std::string label) : fd_(fd), label_(std::move(label)) {
  buf_.reserve(kFlushAt);
}

Output::Output(const std::string& path) : owns_fd_(true), label_(path), path_(path) {
  buf_.reserve(kFlushAt);
  // The temporary file lies in the target's directory so that rename() replaces the target
  // in one step; its name starts with the target's so that a left-over one is recognisable.
  std::string temp = path + ".XXXXXX";
  fd_ = mkstemp(temp.data());
  if (fd_ < 0) {
    Fail(errno);
    return;
  }
  temp_ = temp;
  // mkstemp creates the file 0600; a report gets the usual mode for new files.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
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
  const char* p = buf_.data();
  std::size_t left = buf_.size();
  while (left > 0) {
    const ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buf_.clear();
}

bool Output::Commit() {
  Flush();
  if (!owns_fd_) return ok();
  if (fd_ >= 0) {
    if (close(fd_) != 0) Fail(errno);
    fd_ = -1;
  }
  if (!ok() || temp_.empty()) return false;
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    Fail(errno);
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace hookreport
