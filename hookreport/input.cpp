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

// Where a SIGBUS, raised when a mapped file shrinks under the reader, jumps to.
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

// A fault while a window is read (SIGBUS: the file was cut short under the reader) jumps
// back to the sigsetjmp below and the read fails with kShrank. This is the one place that
// knows a window faulted: a fault over a hole of a file whose size did not change is to be
// told apart here, by fstat, and that window read with read(2) instead.
int InputFile::MapAll(std::vector<unsigned char>& buf, const Feed& feed) {
  if (size_ == 0) return ReadAll(buf, feed);
  constexpr std::uint64_t kWindow = 64u << 20;
  constexpr std::size_t kSlice = 4u << 20;
  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnBus;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &old);
  sigjmp_buf jump;
  // Set inside the jump's reach, so volatile; the feed touches only mapped bytes and
  // trivially destructible state when a SIGBUS can come.
  volatile int err = 0;
  void* volatile map = nullptr;
  volatile std::size_t len = 0;
  if (sigsetjmp(jump, 1) == 0) {
    bus_jump = &jump;
    for (std::uint64_t at = 0; at < size_; at += kWindow) {
      len = static_cast<std::size_t>(std::min(kWindow, size_ - at));
      void* m =
          mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(at));
      if (m == MAP_FAILED) {
        err = errno;
        break;
      }
      map = m;
      // Handed on in slices, so that the progress bar moves within a window.
      const auto* bytes = static_cast<const unsigned char*>(m);
      for (std::size_t done = 0; done < len; done += kSlice) {
        feed(bytes + done, std::min<std::size_t>(kSlice, len - done));
      }
      munmap(m, len);
      map = nullptr;
    }
  } else {
    err = kShrank;
  }
  bus_jump = nullptr;
  if (map) munmap(map, len);
  sigaction(SIGBUS, &old, nullptr);
  if (err) return err;
  if (lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
  return ReadAll(buf, feed);
}

}  // namespace hookreport
