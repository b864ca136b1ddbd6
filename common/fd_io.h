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

// One pread(2) of at most n bytes at offset `at`, retried on EINTR: as Read.
inline ssize_t ReadAt(int fd, void* data, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t r = pread(fd, data, n, static_cast<off_t>(at));
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Repeats `step(done)`, one transfer of the bytes from `done` on that returns what read(2)
// or write(2) would, until all n bytes have gone. Retries on EINTR. False on error, or
// with errno EIO when a transfer moves nothing (end of file, or a device that accepts
// nothing).
template <class Step>
inline bool TransferAll(std::size_t n, Step step) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = step(done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Writes all n bytes. False on error.
inline bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  return TransferAll(n, [&](std::size_t d) { return write(fd, p + d, n - d); });
}
inline bool WriteAll(int fd, std::string_view data) {
  return WriteAll(fd, data.data(), data.size());
}

// Writes all n bytes at offset `at`. False on error.
inline bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t at) {
  const char* p = static_cast<const char*>(data);
  return TransferAll(
      n, [&](std::size_t d) { return pwrite(fd, p + d, n - d, static_cast<off_t>(at + d)); });
}

// Reads exactly n bytes at offset `at`. False on error or when the file ends first.
inline bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t at) {
  char* p = static_cast<char*>(data);
  return TransferAll(
      n, [&](std::size_t d) { return pread(fd, p + d, n - d, static_cast<off_t>(at + d)); });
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
