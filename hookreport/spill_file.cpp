/*
 * Wraps one descriptor in positioned reads and writes that share a sticky error: the first failed
 * step records its message through Fail, and ok() then turns the later ones away.
 */
#include "spill_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "output.h"

namespace hookreport {

SpillFile::SpillFile(const std::string& near) : fd_(CreateSpillFile(near)) {
  if (fd_ < 0) Fail("cannot create a temporary file", errno);
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

void SpillFile::Fail(const char* what, int err) {
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(err);
}

bool SpillFile::WriteAt(const void* data, std::size_t n, std::uint64_t at) {
  // This also covers a failed creation, so a descriptor of -1 does not reach the write.
  if (!ok()) return false;
  if (fdio::WriteAllAt(fd_, data, n, at)) return true;
  Fail("cannot write a temporary file", errno);
  return false;
}

bool SpillFile::ReadAt(void* data, std::size_t n, std::uint64_t at) {
  if (!ok()) return false;
  if (fdio::ReadAllAt(fd_, data, n, at)) return true;
  Fail("cannot read a temporary file", errno);
  return false;
}

}  // namespace hookreport
