#include "live.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fd_io.h"
#include "trace_format.h"

namespace hookreport {

LockTable::LockTable(const char* locks) {
  std::FILE* f = std::fopen(locks, "re");
  if (!f) return;
  // "1: FLOCK  ADVISORY  WRITE 12345 08:01:1234567 0 EOF"; a waiting lock has "->" after
  // the number, and is no holder.
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    char kind[16], mode[16], access[16];
    long pid = 0;
    Lock l{};
    const char* p = std::strchr(line, ':');
    if (!p || std::strstr(line, "->")) continue;
    if (std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &l.major,
                    &l.minor, &l.inode) != 7) {
      continue;
    }
    l.pid = pid > 0 ? static_cast<int>(pid) : -1;
    // A lock stays with its open file, which a fork child may still hold after the process
    // that took it (the recorder) has ended, and the kernel may let go of a killed process's
    // lock only some time after it was reaped: that trace is no longer being recorded.
    if (l.pid > 0 && kill(l.pid, 0) != 0 && errno == ESRCH) continue;
    locks_.push_back(l);
  }
  std::fclose(f);
}

int LockTable::Holder(int fd) const {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  for (const Lock& l : locks_) {
    if (l.major == ::major(st.st_dev) && l.minor == ::minor(st.st_dev) &&
        l.inode == static_cast<unsigned long long>(st.st_ino)) {
      return l.pid;
    }
  }
  return 0;
}

namespace {

constexpr std::size_t kBlock = 1 << 20;

// Whether the record at p is not whole yet: all zero, or without its thread.
bool NotWhole(const unsigned char* p) {
  return trace::DecodeRecord(p).Thread == 0;
}

// Reads [at, at + n) into buf (resized); the bytes past the file's end are zero.
int ReadAt(int fd, std::vector<unsigned char>& buf, std::uint64_t at, std::size_t n) {
  buf.assign(n, 0);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = fdio::ReadAt(fd, buf.data() + done, n - done, at + done);
    if (r < 0) return errno;
    if (r == 0) break;  // cut at the recorder's end since: the rest was empty
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

int LiveSnapshot::Scan(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  size_ = static_cast<std::uint64_t>(st.st_size) / trace::kRecordSize * trace::kRecordSize;
  empty_.clear();
  cut_.clear();
  std::vector<unsigned char> buf;
  for (std::uint64_t at = 0; at < size_; at += kBlock) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - at));
    if (int err = ReadAt(fd, buf, at, n)) return err;
    for (std::size_t i = 0; i < n; i += trace::kRecordSize) {
      if (!NotWhole(buf.data() + i)) continue;
      const std::uint64_t off = at + i;
      if (!empty_.empty() && empty_.back().second == off) {
        empty_.back().second = off + trace::kRecordSize;
      } else {
        empty_.push_back({off, off + trace::kRecordSize});
      }
    }
  }
  return 0;
}

int LiveSnapshot::Recheck(int fd) {
  std::vector<unsigned char> buf;
  for (const auto& [from, to] : empty_) {
    for (std::uint64_t at = from; at < to; at += kBlock) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at));
      if (int err = ReadAt(fd, buf, at, n)) return err;
      for (std::size_t i = 0; i < n; i += trace::kRecordSize) {
        if (NotWhole(buf.data() + i)) continue;
        const trace::Kalvorn k = trace::DecodeRecord(buf.data() + i);
        const auto thread =
            static_cast<std::size_t>(k.Thread > 0 ? k.Thread : -static_cast<int>(k.Thread));
        if (thread >= cut_.size()) cut_.resize(thread + 1, ~std::uint64_t{0});
        cut_[thread] = std::min<std::uint64_t>(cut_[thread], at + i);
      }
    }
  }
  return 0;
}

std::uint64_t LiveSnapshot::cut(int thread) const {
  const auto t = static_cast<std::size_t>(thread);
  return thread >= 0 && t < cut_.size() ? cut_[t] : ~std::uint64_t{0};
}

bool LiveSnapshot::Empty(std::uint64_t offset) const {
  const auto it =
      std::upper_bound(empty_.begin(), empty_.end(), offset,
                       [](std::uint64_t o, const std::pair<std::uint64_t, std::uint64_t>& r) {
                         return o < r.first;
                       });
  return it != empty_.begin() && offset < std::prev(it)->second;
}

int LiveSnapshot::Read(int fd, std::vector<unsigned char>& buf, const Feed& feed) const {
  static constexpr unsigned char kZero[trace::kRecordSize] = {};
  for (std::uint64_t at = 0; at < size_; at += kBlock) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - at));
    if (int err = ReadAt(fd, buf, at, n)) return err;
    for (std::size_t i = 0; i < n; i += trace::kRecordSize) {
      unsigned char* p = buf.data() + i;
      const trace::Kalvorn k = trace::DecodeRecord(p);
      const int thread = k.Thread > 0 ? k.Thread : -static_cast<int>(k.Thread);
      if (Empty(at + i) || at + i >= cut(thread)) std::memcpy(p, kZero, sizeof kZero);
    }
    feed(buf.data(), n);
  }
  return 0;
}

}  // namespace hookreport
