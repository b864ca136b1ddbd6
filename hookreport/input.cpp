#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fd_io.h"

namespace hookreport {

Progress::Progress(const std::string& file, std::uint64_t size)
    : file_(file), size_(size), on_(size >= kLarge && isatty(STDERR_FILENO)) {}

void Progress::Update(std::uint64_t done) {
  if (!on_ || size_ == 0) return;
  const int pct = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size_));
  if (pct == shown_) return;
  shown_ = pct;
  char bar[41];
  const int fill = pct * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
  bar[40] = 0;
  std::fprintf(stderr, "\rhookreport: %s [%s] %3d%%", file_.c_str(), bar, pct);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
  shown_ = -1;
}

std::string InputError(int err) {
  return err == kShrank ? "the file shrank while it was being read" : std::strerror(err);
}

std::string InDir(const std::string& dir, const char* name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

// Where a SIGBUS, raised when a page of a mapped file cannot be read, jumps to.
sigjmp_buf* bus_jump = nullptr;

void OnBus(int) {
  if (bus_jump) siglongjmp(*bus_jump, 1);
  std::signal(SIGBUS, SIG_DFL);
  std::raise(SIGBUS);
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

int InputFile::Open() {
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode)) {
    size_ = static_cast<std::uint64_t>(st.st_size);
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return 0;
}

int InputFile::ReadAll(std::vector<unsigned char>& buf, const Feed& feed) {
  for (;;) {
    const ssize_t n = fdio::Read(fd_, buf.data(), buf.size());
    if (n < 0) return errno;
    if (n == 0) return 0;
    feed(buf.data(), static_cast<std::size_t>(n));
  }
}

int InputFile::ReadUpTo(std::vector<unsigned char>& buf, const Feed& feed, std::uint64_t limit,
                        bool* more) {
  *more = false;
  for (std::uint64_t left = limit; left > 0;) {
    const ssize_t n = fdio::Read(fd_, buf.data(), std::min<std::uint64_t>(buf.size(), left));
    if (n < 0) return errno;
    if (n == 0) return 0;
    feed(buf.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  unsigned char probe;
  const ssize_t n = fdio::Read(fd_, &probe, 1);
  if (n < 0) return errno;
  *more = n > 0;
  return 0;
}

namespace {

// Runs fn; false when a SIGBUS interrupted it (fn is then left where the fault struck).
template <class Fn>
bool Guarded(Fn&& fn) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    bus_jump = nullptr;
    return false;
  }
  bus_jump = &jump;
  fn();
  bus_jump = nullptr;
  return true;
}

// Reads one byte of every page of [p, p + n), so that a page the mapping cannot give
// faults here, before any of it is handed on.
void Touch(const unsigned char* p, std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; i += page)
    sum += *static_cast<const volatile unsigned char*>(p + i);
  sum += *static_cast<const volatile unsigned char*>(p + n - 1);
  asm volatile("" : : "r"(sum));
}

// Installs the SIGBUS handler for its lifetime.
class BusHandler {
 public:
  BusHandler() {
    struct sigaction sa = {};
    sa.sa_handler = OnBus;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &old_);
  }
  ~BusHandler() { sigaction(SIGBUS, &old_, nullptr); }

 private:
  struct sigaction old_ = {};
};

}  // namespace

// Each slice of a window is first touched page by page, then handed on. A page that faults
// while it is touched is either past the end of a file that shrank, or one that the file
// system could not give the mapping: a hole in a file on a full file system (tmpfs must
// allocate a page to map even a hole). Such a slice is read with read(2), which reads holes
// as zeros without allocating anything; only when that finds the end of the file early did
// the file shrink. A fault while a touched slice is handed on (the file cut short in
// between) ends the read: the reader is then in the middle of the slice.
int InputFile::MapAll(std::vector<unsigned char>& buf, const Feed& feed) {
  if (size_ == 0) return ReadAll(buf, feed);
  constexpr std::uint64_t kWindow = 64u << 20;
  constexpr std::size_t kSlice = 4u << 20;
  const BusHandler handler;
  int err = 0;
  for (std::uint64_t at = 0; at < size_ && !err; at += kWindow) {
    const auto len = static_cast<std::size_t>(std::min(kWindow, size_ - at));
    void* m =
        mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(at));
    if (m == MAP_FAILED) {
      err = errno;
      break;
    }
    // Handed on in slices, so that the progress bar moves within a window.
    const auto* bytes = static_cast<const unsigned char*>(m);
    for (std::size_t done = 0; done < len && !err; done += kSlice) {
      const unsigned char* slice = bytes + done;
      const std::size_t n = std::min(kSlice, len - done);
      if (!Guarded([&] { Touch(slice, n); })) {
        err = ReadRange(buf, feed, at + done, n);
      } else if (!Guarded([&] { feed(slice, n); })) {
        struct stat st;
        const bool shrank =
            fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < at + done + n;
        err = shrank ? kShrank : EIO;
      }
    }
    munmap(m, len);
  }
  if (err) return err;
  if (lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
  return ReadAll(buf, feed);
}

int InputFile::ReadRange(std::vector<unsigned char>& buf, const Feed& feed, std::uint64_t at,
                         std::size_t n) {
  while (n > 0) {
    const ssize_t r = fdio::ReadAt(fd_, buf.data(), std::min(buf.size(), n), at);
    if (r < 0) return errno;
    if (r == 0) return kShrank;  // the end of the file, before the size it had at the open
    feed(buf.data(), static_cast<std::size_t>(r));
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace hookreport
