// Buffered byte streams for the hookgen scanner.
//
// InStream reads a file descriptor (or a string held in memory) in large blocks and hands
// the scanner single bytes (Get) or the run of bytes buffered so far (cur/end/Advance).
// OutStream collects written bytes in a block and writes it out when it is full and at
// Flush. Together they give the same bytes, in the same order, as reading and writing one
// character at a time would, at a fraction of the cost.
//
// End of input is sticky: once a read has found no more bytes (or failed), every later
// read finds end of input again and the descriptor is not read any more.
//
// Neither type is thread-safe; each belongs to the one thread that scans.
#ifndef HOOKGEN_STREAM_H_
#define HOOKGEN_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hookgen {

// Values of a pending character besides the bytes 0..255.
inline constexpr int kEndOfInput = -1;  // a read found no more input
inline constexpr int kNoChar = -2;      // nothing is pending; the next routine reads first

inline constexpr std::size_t kBlockSize = 64 * 1024;  // bytes per read
// The output block holds two input blocks, so that a run of input bytes up to one block
// long can be copied into it without a check per byte.
inline constexpr std::size_t kOutBlockSize = 2 * kBlockSize;

class InStream {
 public:
  // Reads `fd` (not owned, not closed) in blocks of kBlockSize bytes.
  explicit InStream(int fd);
  // Reads `data`, which must outlive the stream, handing out at most `chunk` bytes per
  // block so that tests can place block boundaries anywhere.
  explicit InStream(std::string_view data, std::size_t chunk = SIZE_MAX);
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;

  // The next byte, or kEndOfInput.
  int Get() { return cur_ < end_ ? *cur_++ : GetSlow(); }

  // The bytes buffered and not yet consumed: [cur(), end()).
  const unsigned char* cur() const { return cur_; }
  const unsigned char* end() const { return end_; }
  // Consumes the buffered bytes before `p` (cur() <= p <= end()).
  void Advance(const unsigned char* p) { cur_ = p; }
  // Makes at least one byte buffered; false when the input has ended (or failed).
  bool Fill() { return cur_ < end_ || Refill(); }
  // The position in the whole input of the buffered byte at `p` (cur() <= p <= end()).
  std::uint64_t Offset(const unsigned char* p) const {
    return end_offset_ - static_cast<std::uint64_t>(end_ - p);
  }

  // True once a read has found end of input or failed.
  bool eof() const { return eof_; }
  // The errno of a failed read, 0 if no read failed.
  int error() const { return error_; }
  // Ends the input now: every later read finds end of input. Used when the output fails,
  // since nothing more can be written.
  void Stop();

 private:
  int GetSlow();
  bool Refill();

  const unsigned char* cur_ = nullptr;
  const unsigned char* end_ = nullptr;
  int fd_ = -1;
  bool eof_ = false;
  int error_ = 0;
  std::uint64_t end_offset_ = 0;  // position in the whole input of end_
  std::unique_ptr<unsigned char[]> buf_;
  // Memory source: the whole text, how much of it has been handed out, the block size.
  std::string_view data_;
  std::size_t handed_ = 0;
  std::size_t chunk_ = 0;
};

class OutStream {
 public:
  // Writes to `fd` (not owned, not closed). `stop_on_failure`, if given, is stopped when a
  // write fails, so that scanning ends.
  explicit OutStream(int fd, InStream* stop_on_failure = nullptr);
  // Appends to `*sink`, which must outlive the stream.
  explicit OutStream(std::string* sink);
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  // Does not flush: call Flush and look at its result.
  ~OutStream() = default;

  void Put(int c) {
    if (pos_ == kOutBlockSize) Drain();
    buf_[pos_++] = static_cast<unsigned char>(c);
  }
  void Write(const unsigned char* p, std::size_t n);

  // Direct access to the block, for copying runs without a call per byte: write at most
  // space() bytes from wptr() on, then Commit the end of what was written.
  unsigned char* wptr() { return buf_.get() + pos_; }
  std::size_t space() const { return kOutBlockSize - pos_; }
  void Commit(unsigned char* w) { pos_ = static_cast<std::size_t>(w - buf_.get()); }
  // Makes room for at least n (<= kOutBlockSize) bytes, writing out the block if needed.
  void Reserve(std::size_t n) {
    if (space() < n) Drain();
  }
  // Like Reserve, but the last `keep` bytes written (keep <= kOutBlockSize - n) stay in the
  // block, moved to its start, so that they can still be looked at and taken back.
  void ReserveKeeping(std::size_t n, std::size_t keep) {
    if (space() < n) Drain(keep);
  }
  // Takes back the last n bytes written; they must still be in the block.
  void Unwrite(std::size_t n) { pos_ -= n; }
  // Writes text that the instrumenter inserts (as opposed to bytes copied from the input).
  // The bytes are the same; only tracing tells the two apart.
  void Insert(std::string_view text);
  void Insert(const unsigned char* p, std::size_t n);

  // Writes out everything buffered. False if this or an earlier write failed.
  bool Flush();
  // The errno of the first failed write, 0 if none failed.
  int error() const { return error_; }

  // From now on records, for every Insert, its offset in the output and its length.
  // `spans` must outlive the stream.
  void TraceInsertions(std::vector<std::pair<std::size_t, std::size_t>>* spans) { spans_ = spans; }

 private:
  void Drain(std::size_t keep = 0);
  void Send(const unsigned char* p, std::size_t n);

  std::unique_ptr<unsigned char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;  // bytes handed to the sink before buf_[0]
  int fd_ = -1;
  std::string* sink_ = nullptr;
  InStream* stop_on_failure_ = nullptr;
  int error_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>>* spans_ = nullptr;
};

}  // namespace hookgen

#endif  // HOOKGEN_STREAM_H_
