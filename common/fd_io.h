// Descriptor I/O that the tools share: whole reads and writes that retry on EINTR and on
// short transfers. Header-only and stateless; every function is safe to call from any
// thread on any descriptor the caller owns. On failure errno tells why (EIO for a device
// that accepted nothing).
#ifndef HOOK_FD_IO_H_
#define HOOK_FD_IO_H_

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fdio {

// One read(2) of at most n bytes, retried on EINTR: bytes read, 0 at end of file, -1 on error.
inline ssize_t Read(int fd, void* data, std::size_t n) {
  for (;;) {
    const ssize_t r = read(fd, data, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes all n bytes. False on error.
inline bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
inline bool WriteAll(int fd, std::string_view data) {
  return WriteAll(fd, data.data(), data.size());
}

// Writes all n bytes at offset `at`. False on error.
inline bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t at) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

// Reads exactly n bytes at offset `at`. False on error or when the file ends first.
inline bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t at) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

// Appends everything up to end of file to *out. False on error (what was read stays).
inline bool ReadToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = Read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace fdio

#endif  // HOOK_FD_IO_H_
