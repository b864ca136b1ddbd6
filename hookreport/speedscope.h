// --speedscope: speedscope's file format with one "evented" profile per thread (of each
// process, for several traces: "process 12041 minigzip, thread 1"), unit
// milliseconds, frames shared by all profiles and numbered in the order their functions are
// first met ("frame" i is the i-th function to appear in the trace). The file is named
// after the trace (its directory's name) and opens on the busiest thread: the one that
// made the most calls, then the one whose outermost calls took the most time, then the
// lowest number. (Calls first: every time is wall-clock time, so a thread that only waits,
// like a main that joins its workers, spans the longest time with a single call.)
//
// A profile's events must stand together while the trace interleaves the threads, so each
// thread's events are collected in a small buffer (12 bytes an event) and spilled in
// blocks to an unnamed temporary file, each block linked to the thread's next one; the
// profiles are written from there at the end, with times from the trace's earliest record
// of all traces (Timeline::earliest), which is known only then. Memory stays bounded (at most
// kBudget bytes of buffers plus a few words per thread) however long the trace is. Not thread-safe.
#ifndef HOOKREPORT_SPEEDSCOPE_H_
#define HOOKREPORT_SPEEDSCOPE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "consumer.h"
#include "json_names.h"
#include "output.h"
#include "spill_file.h"
#include "thread_table.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

class Speedscope : public Consumer {
 public:
  // out and names must outlive the sink; out is committed by the caller. The temporary
  // file goes beside `near` (the output's path, where there is room for the output) and is
  // unlinked at once; with `near` empty it goes to the system's temporary directory.
  // `title` is the file's name in the viewer.
  Speedscope(Output* out, const NameTable* names, const std::string& title,
             const std::string& near = "");
  void OnEnter(int thread, const Frame& frame) override;
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) override;
  void OnFinish(const Timeline& timeline) override;

  // "what went wrong" with the temporary file, empty when nothing did.
  const std::string& error() const { return spill_.error(); }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  static constexpr std::size_t kEventSize = 12;  // frame << 1 | closes, then the time
  static constexpr std::size_t kBudget = 32 << 20;
  static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

  struct ThreadEvents {
    std::string buf;
    std::uint64_t first_block = kNoBlock;
    std::uint64_t last_block = kNoBlock;
    bool any = false;
    std::uint64_t depth = 0;  // calls open
    std::uint64_t calls = 0;
    std::uint64_t busy = 0;  // ms in outermost calls
    std::uint64_t end = 0;   // the time of its last event
  };

  void Event(char type, int thread, unsigned index, std::uint64_t time);
  void WriteEvents(ThreadEvents& t, std::string_view events, std::uint64_t zero);
  void Spill(ThreadEvents& t);

  Output* out_;
  JsonNames names_;
  std::string title_;
  SpillFile spill_;
  std::uint64_t spill_end_ = 0;

  ThreadTable<ThreadEvents> threads_;
  std::vector<std::uint32_t> frame_of_;  // by index: the frame's number, or kNoFrame
  std::vector<std::uint16_t> frames_;    // by frame number: the index
  static constexpr std::uint32_t kNoFrame = ~std::uint32_t{0};
  std::size_t buffered_ = 0;
};

}  // namespace hookreport

#endif  // HOOKREPORT_SPEEDSCOPE_H_
