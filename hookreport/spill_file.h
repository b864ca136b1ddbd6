// The temporary file a report spills into while the trace is read and reads back at its
// end (ChromeTrace, Speedscope): unnamed, so that it disappears with its descriptor however
// the program ends. The first failure is kept and ends the file's use: every later write
// or read is refused, so that a report reads nothing back that was not written. Not
// thread-safe.
#ifndef HOOKREPORT_SPILL_FILE_H_
#define HOOKREPORT_SPILL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace hookreport {

class SpillFile {
 public:
  // Creates the file beside `near` (the output's path, where there is room for the output),
  // or in $TMPDIR (or /tmp) when `near` is empty.
  explicit SpillFile(const std::string& near);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Writes n bytes at offset `at`; false when this or an earlier step failed.
  bool WriteAt(const void* data, std::size_t n, std::uint64_t at);
  // Reads exactly n bytes at offset `at`; false when this or an earlier step failed (the
  // file ending first included).
  bool ReadAt(void* data, std::size_t n, std::uint64_t at);

  // Ends the file's use for a reason of the caller's (a block read back that cannot be one
  // the caller wrote): error() is then "WHAT: strerror(err)" unless a step failed before.
  void Fail(const char* what, int err);

  bool ok() const { return error_.empty(); }
  // "cannot write a temporary file: No space left on device" for the first failure, empty
  // when nothing failed.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_SPILL_FILE_H_
