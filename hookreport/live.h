// A trace that is still being recorded: seeing that a live process holds it, and reading
// what of it is complete, without taking any lock and without changing the trace format.
//
// The recorder holds a lock on its event file for as long as its process lives (flock: the
// lock goes only when the last descriptor of the open file does, with the process). Taking
// that lock to test it would make a program that starts at that moment record nothing, so
// the holder is looked up in /proc/locks instead, by the event file's device and inode.
//
// Reading it. The records of a thread stand in the file in the order they were made, but
// the threads write at the same time as the file is read, each into a chunk of its own
// (the mapped recorder), so a front-to-back read may see a thread's later record while it
// saw an earlier one's place still empty: the thread has a gap. LiveSnapshot reads the
// file once, noting every record that was empty (zero, or with thread 0: not yet whole),
// then reads those places again: a place that has been filled since belongs to a thread
// that, from there on, may have records the first read missed, so that thread's records
// are taken up to that place only. What is read then is, thread by thread, a prefix of
// what the recorder wrote: whole records only, padding skipped, no gap in any thread.
// Each thread's record just after its prefix may have been written after the first read
// passed it, so the prefix ends at the thread's last complete record at that moment.
// Costs three reads of the file (the places re-read are few) and memory by the number of
// empty runs. Used by one thread.
#ifndef HOOKREPORT_LIVE_H_
#define HOOKREPORT_LIVE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hookreport {

// The locks held on files, as /proc/locks lists them, read once (the kernel takes a while
// to list them on a busy machine, so a run over many traces reads them only once). A lock
// whose taker has ended (a fork child holds the file still) is left out: its recorder has
// finished.
class LockTable {
 public:
  // `locks` is the file to read (a test's copy); a table that cannot be read is empty.
  explicit LockTable(const char* locks = "/proc/locks");
  // The process that holds a lock on the file open as `fd`: its pid, -1 when one is held
  // by a process whose id cannot be seen (another namespace, an open-file lock), 0 when
  // none is.
  int Holder(int fd) const;

 private:
  struct Lock {
    unsigned major, minor;
    unsigned long long inode;
    int pid;
  };
  std::vector<Lock> locks_;
};

// The same for one file, reading the table for it.
inline int LockHolder(int fd, const char* locks = "/proc/locks") {
  return LockTable(locks).Holder(fd);
}

class LiveSnapshot {
 public:
  // Reads the event file open as `fd` (the first two reads: Scan, then Recheck). 0 or an
  // errno value.
  int Take(int fd) {
    const int err = Scan(fd);
    return err ? err : Recheck(fd);
  }
  // The first read: the size taken, the places that were empty noted.
  int Scan(int fd);
  // The second: the places noted read again, a thread cut at the first one filled since.
  int Recheck(int fd);
  // The third read: the snapshot, record-aligned, with every record that was not complete
  // or lies past its thread's prefix turned into padding, handed on in order. 0 or an errno
  // value.
  using Feed = std::function<void(const unsigned char* data, std::size_t n)>;
  int Read(int fd, std::vector<unsigned char>& buf, const Feed& feed) const;

  std::uint64_t size() const { return size_; }
  // The places where a thread's records were cut short, by thread number (none: ~0).
  std::uint64_t cut(int thread) const;

 private:
  bool Empty(std::uint64_t offset) const;  // within a run noted by the first read

  std::uint64_t size_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> empty_;  // [from, to), ascending
  std::vector<std::uint64_t> cut_;                              // by thread number
};

}  // namespace hookreport

#endif  // HOOKREPORT_LIVE_H_
