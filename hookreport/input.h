// Reading the input files: the name file and the event file, opened, read in large blocks
// or mapped in large windows, and the progress bar shown while the event file is read.
// Used by one thread.
#ifndef HOOKREPORT_INPUT_H_
#define HOOKREPORT_INPUT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hookreport {

// The progress bar, shown on stderr when it is a terminal and the event file is large.
class Progress {
 public:
  Progress(const std::string& file, std::uint64_t size);
  ~Progress() { Clear(); }
  void Update(std::uint64_t done);
  // Removes the bar so that a message can take its line; the next Update draws it again.
  void Clear();

 private:
  static constexpr std::uint64_t kLarge = 64u << 20;
  std::string file_;
  std::uint64_t size_;
  bool on_;
  bool drawn_ = false;
  int shown_ = -1;
};

// Error code for a mapped file that was cut short while it was being read.
inline constexpr int kShrank = -1;

// "the file shrank while it was being read" for kShrank, else strerror(err).
std::string InputError(int err);

// The name under which DIR holds a trace file.
std::string InDir(const std::string& dir, const char* name);

// One input file. Feed gets the file's bytes in order.
class InputFile {
 public:
  using Feed = std::function<void(const unsigned char* data, std::size_t n)>;
  explicit InputFile(std::string path) : path_(std::move(path)) {}
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // 0, or an errno value.
  int Open();
  // Reads the whole file in blocks of buf's size, handing each to `feed`; 0 or an errno
  // value.
  int ReadAll(std::vector<unsigned char>& buf, const Feed& feed);
  // Like ReadAll, but stops after `limit` bytes; *more then tells whether the file went on
  // past them (one byte more is read to tell). A file without end (/dev/zero) ends too.
  int ReadUpTo(std::vector<unsigned char>& buf, const Feed& feed, std::uint64_t limit, bool* more);
  // Like ReadAll, but a regular file is mapped in large windows instead of copied, which
  // saves the copy; its pages are the page cache's, not the program's. Bytes appended
  // after the open are read as well; holes are read as zeros whatever the file system's
  // state (a part of the file that cannot be mapped is read with read(2)). 0, kShrank
  // (only when the file did get shorter) or an errno value.
  int MapAll(std::vector<unsigned char>& buf, const Feed& feed);
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  // Reads [at, at + n) with read(2) in blocks of buf's size; 0, kShrank or an errno value.
  int ReadRange(std::vector<unsigned char>& buf, const Feed& feed, std::uint64_t at, std::size_t n);

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace hookreport

#endif  // HOOKREPORT_INPUT_H_
