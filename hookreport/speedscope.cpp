/*
 * Turns enter and exit calls into speedscope JSON in two passes. While the trace is read, OnEnter
 * and OnExit go through Event, which numbers the function and packs a record into the thread's
 * buffer, and Spill moves full buffers into that thread's chain of blocks in the temporary file.
 * OnFinish comes last: it writes the shared frames, then passes each thread's chain and what is
 * left in its buffer through WriteEvents. After a spill failure the JSON is still closed but lacks
 * events, so error() tells whether the result is complete.
 */
#include "speedscope.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "escape.h"

namespace hookreport {

namespace {

// A spilled block: its header, then `length` bytes of events.
struct BlockHeader {
  // Must stay the first field: Spill links a chain by writing eight bytes over the start of the
  // previous block.
  std::uint64_t next;
  std::uint64_t length;
};

}  // namespace

Speedscope::Speedscope(Output* out, const NameTable* names, const std::string& title,
                       const std::string& near)
    : out_(out), names_(names), title_(title.empty() ? "hookreport" : title), spill_(near) {}

void Speedscope::Spill(ThreadEvents& t) {
  if (t.buf.empty()) return;
  buffered_ -= t.buf.size();
  // After a failure the events are dropped, but the buffer is still emptied below so that memory
  // stays bounded.
  if (spill_.ok()) {
    const BlockHeader h{kNoBlock, t.buf.size()};
    const std::uint64_t at = spill_end_;
    spill_.WriteAt(&h, sizeof h, at);
    spill_.WriteAt(t.buf.data(), t.buf.size(), at + sizeof h);
    // A new block ends the chain until the next spill patches it: with blocks at 0 and 65560, the
    // value 65560 is written at offset 0.
    if (t.last_block != kNoBlock) spill_.WriteAt(&at, sizeof at, t.last_block);
    spill_end_ += sizeof h + t.buf.size();
    if (t.first_block == kNoBlock) t.first_block = at;
    t.last_block = at;
  }
  t.buf.clear();
}

void Speedscope::Event(char type, int thread, unsigned index, std::uint64_t time) {
  ThreadEvents& t = threads_[thread];
  const std::size_t before = t.buf.size();
  if (index >= frame_of_.size()) frame_of_.resize(index + 1, kNoFrame);
  // Numbers follow first appearance: if index 7 comes first it is frame 0, and a later index 3 is
  // frame 1.
  if (frame_of_[index] == kNoFrame) {
    frame_of_[index] = static_cast<std::uint32_t>(frames_.size());
    frames_.push_back(static_cast<std::uint16_t>(index));
  }
  // Kept as (frame << 1 | closes, time) and formatted at the end, when the time that the
  // file shows as 0 is known.
  const std::uint32_t code = frame_of_[index] << 1 | (type == 'C' ? 1u : 0u);
  char bytes[kEventSize];
  std::memcpy(bytes, &code, sizeof code);
  std::memcpy(bytes + sizeof code, &time, sizeof time);
  t.buf.append(bytes, sizeof bytes);
  t.end = std::max(t.end, time);
  buffered_ += t.buf.size() - before;
  // 65536 is no multiple of 12, so a buffer goes out at 5462 events, which is 65544 bytes.
  if (t.buf.size() >= kBlock) {
    Spill(t);
  } else if (buffered_ >= kBudget) {
    // Each buffer is below 64 KiB here, so only more than 512 threads holding events can reach the
    // budget.
    for (auto& other : threads_) Spill(other);
  }
}

void Speedscope::OnEnter(int thread, const Frame& frame) {
  Event('O', thread, frame.index, frame.start);
  ThreadEvents& t = threads_[thread];
  ++t.depth;
  ++t.calls;
}

void Speedscope::OnExit(int thread, const Frame& frame, std::uint64_t end, bool) {
  Event('C', thread, frame.index, end);
  ThreadEvents& t = threads_[thread];
  // Nested calls add nothing: an outer call from 10 to 50 around one from 20 to 30 gives 40.
  if (--t.depth == 0) t.busy += end - frame.start;
}

void Speedscope::WriteEvents(ThreadEvents& t, std::string_view events, std::uint64_t zero) {
  for (std::size_t i = 0; i + kEventSize <= events.size(); i += kEventSize) {
    std::uint32_t code;
    std::uint64_t time;
    std::memcpy(&code, events.data() + i, sizeof code);
    std::memcpy(&time, events.data() + i + sizeof code, sizeof time);
    // The flag lives in the thread, not in this call, so commas stay right from one block to the
    // next.
    out_->Write(t.any ? ",\n{\"type\":\"" : "\n{\"type\":\"");
    t.any = true;
    out_->Write(code & 1 ? "C\",\"frame\":" : "O\",\"frame\":");
    out_->WriteUnsigned(code >> 1);
    out_->Write(",\"at\":");
    out_->WriteUnsigned(time - zero);
    out_->Write('}');
  }
}

void Speedscope::OnFinish(const Timeline& timeline) {
  const std::vector<ThreadTimes>& threads = timeline.Threads();
  std::size_t busiest = 0;
  for (std::size_t i = 1; i < threads.size(); ++i) {
    const ThreadEvents& a = threads_[static_cast<int>(threads[i].lane)];
    const ThreadEvents& b = threads_[static_cast<int>(threads[busiest].lane)];
    // Strict comparisons leave a full tie with the earlier thread.
    if (a.calls > b.calls || (a.calls == b.calls && a.busy > b.busy)) busiest = i;
  }
  std::string head =
      "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\","
      "\"exporter\":\"hookreport " HOOK_VERSION "\",\"name\":\"";
  AppendJsonString(head, title_);
  head += "\",\"activeProfileIndex\":" + std::to_string(busiest) + ",\n\"shared\":{\"frames\":[";
  out_->Write(head);
  for (std::size_t f = 0; f < frames_.size(); ++f) {
    out_->Write(f ? ",\n{\"name\":" : "\n{\"name\":");
    out_->Write(names_.Get(frames_[f]));
    out_->Write('}');
  }
  out_->Write("]},\n\"profiles\":[");
  bool first = true;
  std::string block;
  const std::uint64_t zero = timeline.earliest();
  for (const ThreadTimes& ts : threads) {
    ThreadEvents& t = threads_[static_cast<int>(ts.lane)];
    out_->Write(first ? "\n" : ",\n");
    first = false;
    std::string name;
    AppendJsonString(name, timeline.ThreadName(ts.lane));
    out_->Write("{\"type\":\"evented\",\"name\":\"" + name +
                "\",\"unit\":\"milliseconds\",\"startValue\":");
    out_->WriteUnsigned(ts.first - zero);
    out_->Write(",\"endValue\":");
    // A call still open at the end of its trace ends at the trace's latest time, which may
    // lie after its thread's last record.
    out_->WriteUnsigned(std::max(ts.last, t.end) - zero);
    out_->Write(",\"events\":[");
    for (std::uint64_t at = t.first_block; at != kNoBlock && spill_.ok();) {
      BlockHeader h;
      if (!spill_.ReadAt(&h, sizeof h, at)) break;
      // Checked before the resize, so that a damaged length cannot ask for a huge allocation.
      if (h.length > kBlock * 2) {  // no block this writer wrote
        spill_.Fail("cannot read a temporary file", EIO);
        break;
      }
      block.resize(h.length);
      if (!spill_.ReadAt(block.data(), h.length, at + sizeof h)) break;
      WriteEvents(t, block, zero);
      at = h.next;
    }
    // The buffer holds the newest events, so it has to follow the spilled blocks.
    WriteEvents(t, t.buf, zero);
    out_->Write("]}");
    t.buf.clear();
  }
  out_->Write("]}\n");
}

}  // namespace hookreport
