/*
 * Moves bytes between the scanner and a descriptor or string, a block at a time. Refill replaces
 * the used-up input block and latches the end; Drain passes output to Send. A failed write is
 * remembered and can stop the input, which ends the scan.
 */
#include "stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fd_io.h"

namespace hookgen {

InStream::InStream(int fd) : fd_(fd), buf_(new unsigned char[kBlockSize]) {}

// A block size of 0 would make Refill see the end with data left, so it becomes 1.
InStream::InStream(std::string_view data, std::size_t chunk)
    : data_(data), chunk_(chunk == 0 ? 1 : chunk) {}

void InStream::Stop() {
  cur_ = end_;
  eof_ = true;
}

int InStream::GetSlow() {
  return Refill() ? *cur_++ : kEndOfInput;
}

bool InStream::Refill() {
  if (eof_) return false;
  // Only the descriptor constructor allocates buf_, so a null one marks the memory source.
  if (!buf_) {
    std::size_t n = std::min(chunk_, data_.size() - handed_);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    cur_ = reinterpret_cast<const unsigned char*>(data_.data()) + handed_;
    end_ = cur_ + n;
    handed_ += n;
    end_offset_ += n;
    return true;
  }
  const ssize_t n = fdio::Read(fd_, buf_.get(), kBlockSize);
  if (n > 0) {
    cur_ = buf_.get();
    end_ = cur_ + n;
    end_offset_ += static_cast<std::uint64_t>(n);
    return true;
  }
  if (n < 0) error_ = errno;
  cur_ = end_ = buf_.get();
  eof_ = true;
  return false;
}

OutStream::OutStream(int fd, InStream* stop_on_failure)
    : buf_(new unsigned char[kOutBlockSize]), fd_(fd), stop_on_failure_(stop_on_failure) {}

OutStream::OutStream(std::string* sink) : buf_(new unsigned char[kOutBlockSize]), sink_(sink) {}

void OutStream::Write(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    if (pos_ == kOutBlockSize) Drain();
    std::size_t k = std::min(n, kOutBlockSize - pos_);
    std::memcpy(buf_.get() + pos_, p, k);
    pos_ += k;
    p += k;
    n -= k;
  }
}

void OutStream::Insert(const unsigned char* p, std::size_t n) {
  // Taken before Write, which may drain the block and change both terms.
  if (spans_ && n > 0) spans_->emplace_back(flushed_ + pos_, n);
  Write(p, n);
}

void OutStream::Insert(std::string_view text) {
  Insert(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void OutStream::Drain(std::size_t keep) {
  std::size_t n = pos_ - keep;
  Send(buf_.get(), n);
  // The kept tail can overlap its new place when keep > n, hence memmove.
  std::memmove(buf_.get(), buf_.get() + n, keep);
  pos_ = keep;
  flushed_ += n;
}

void OutStream::Send(const unsigned char* p, std::size_t n) {
  if (error_) return;  // after a failure further output is dropped
  if (sink_) {
    sink_->append(reinterpret_cast<const char*>(p), n);
    return;
  }
  if (!fdio::WriteAll(fd_, p, n)) {
    error_ = errno;
    if (stop_on_failure_) stop_on_failure_->Stop();
  }
}

bool OutStream::Flush() {
  if (pos_ > 0) Drain();
  return error_ == 0;
}

}  // namespace hookgen
