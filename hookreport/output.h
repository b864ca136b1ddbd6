// Buffered output for reports: to an already open descriptor (stdout), or to a named file
// that appears only when complete. A named regular file (or a new one, or the regular file
// a symbolic link names) is written to a temporary file beside it and renamed over it by
// Commit(); if Commit() is never reached (an error, a --strict failure) the temporary file
// is removed and the target is left as it was. Any other named target (a FIFO, a device, a
// terminal, /dev/stdout) is written into directly, as a stream.
// A temporary file is also removed when the program is ended by SIGINT, SIGTERM, SIGHUP or
// SIGPIPE (stdout's reader gone, as under `| head`):
// the first one created installs handlers for those signals (unless a signal is ignored)
// that unlink every temporary file still pending and then let the signal end the program
// as it would have. The handlers touch only a fixed table of paths.
// An Output is used by one thread at a time.
#ifndef HOOKREPORT_OUTPUT_H_
#define HOOKREPORT_OUTPUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hookreport {

class Output {
 public:
  // Writes to fd, which stays owned by the caller; `label` names it in errors ("stdout").
  Output(int fd, std::string label);
  // Writes to `path` as described above. Check ok() afterwards: the open may fail.
  explicit Output(const std::string& path);
  // Appends everything written to *capture (for tests and the fuzz target).
  explicit Output(std::string* capture) : label_("memory"), capture_(capture) {}
  ~Output();  // discards an uncommitted temporary file
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view s) {
    if (buf_.size() + s.size() > kFlushAt) Flush();
    buf_.append(s);
  }
  void Write(char c) {
    if (buf_.size() >= kFlushAt) Flush();
    buf_ += c;
  }
  void WriteUnsigned(std::uint64_t v);
  // The buffer itself, for callers that format in place; they call MaybeFlush() after.
  std::string& buffer() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= kFlushAt) Flush();
  }

  // Writes out everything buffered; for a named file closes it and renames it into place.
  // Returns false (see error()) when any write, the close or the rename failed.
  bool Commit();

  // The regular file that Commit() replaces; empty for a stream.
  const std::string& replaced_path() const { return path_; }

  bool ok() const { return error_.empty(); }
  // The target's name in messages: its path, or "stdout".
  const std::string& label() const { return label_; }
  // "path: what went wrong" for the first failure, empty when none.
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void Flush();
  void Fail(int err);

  int fd_ = -1;
  bool owns_fd_ = false;
  std::string label_;   // the target's name in messages
  std::string path_;    // named regular file: the one to replace; empty for a stream
  std::string temp_;    // named file: the temporary file, empty once renamed or removed
  int temp_slot_ = -1;  // its place in the table the signal handlers clean up
  std::string buf_;
  std::string error_;
  std::string* capture_ = nullptr;
};

// A temporary file for a report's own use, beside `near` (the output's path, where there is
// room for the output) or, with `near` empty, in $TMPDIR (or /tmp); unlinked at once, so it
// disappears with its descriptor however the program ends. The descriptor, or -1 (errno).
int CreateSpillFile(const std::string& near);

// An output named on the command line ("" for standard output) or an input, as open.
struct NamedFile {
  std::string path;  // "" = standard output (outputs only)
  int fd = -1;       // inputs: the open descriptor
};

// Checked before any output is opened: "PATH: what is wrong" when an output is one of the
// inputs (the same device and inode, or the same path where nothing exists yet) or when two
// outputs are the same file; empty when the outputs can be written. Standard output counts
// when it is a regular file (`>> KALVORN.DBX`).
std::string CheckOutputs(const std::vector<NamedFile>& outputs,
                         const std::vector<NamedFile>& inputs);

}  // namespace hookreport

#endif  // HOOKREPORT_OUTPUT_H_
