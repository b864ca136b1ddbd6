/*
 * Turns a trace's calls into Chrome's JSON trace events, spilling them to a file in blocks instead
 * of keeping them all in memory. OnEnter appends a call to pending_, which is written out when
 * full; OnExit fills in the end time wherever the call now lies. A call is known by its position,
 * counted over spilled and pending calls together. OnFinish writes the process and thread names,
 * then sweeps the spill in order of entry.
 */
#include "chrome_trace.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>

#include "escape.h"

namespace hookreport {

ChromeTrace::ChromeTrace(Output* out, const NameTable* names, const std::string& near)
    : out_(out), names_(names), spill_(near) {
  pending_.reserve(kBlock);
}

// Positions below written_ lie in the spill, the rest in pending_. Just one field is overwritten,
// so a long call can be completed after its block has left memory.
void ChromeTrace::Patch(std::uint64_t at, std::size_t field, const void* value, std::size_t size) {
  if (at >= written_) {
    std::memcpy(reinterpret_cast<char*>(&pending_[at - written_]) + field, value, size);
  } else {
    spill_.WriteAt(value, size, at * sizeof(Call) + field);
  }
}

void ChromeTrace::FlushWritten() {
  if (pending_.empty()) return;
  spill_.WriteAt(pending_.data(), pending_.size() * sizeof(Call), written_ * sizeof(Call));
  written_ += pending_.size();
  pending_.clear();
}

// Times come in whole milliseconds, so a thread's events within one are set a step apart to keep
// their order: three at ms 5 land on 5 * kSteps, then 1 and 2 steps later. The cap keeps a crowded
// millisecond out of the next one; events beyond it share the last step.
std::uint64_t ChromeTrace::Place(ThreadCalls& t, std::uint64_t ms) {
  if (ms != t.ms) {
    t.ms = ms;
    t.step = 0;
  }
  const std::uint64_t at = ms * kSteps + std::min(t.step, kSteps - 1);
  ++t.step;
  return at;
}

void ChromeTrace::OnEnter(int thread, const Frame& frame) {
  ThreadCalls& t = threads_[thread];
  const std::uint64_t start = Place(t, frame.start);
  // Taken before the push, since this is the position the call is about to get. Its end starts
  // equal to its start, so a call that never exits has duration 0.
  t.open.push_back(written_ + pending_.size());
  pending_.push_back({start, start, static_cast<std::uint32_t>(thread), frame.index, 0});
  if (pending_.size() == kBlock) FlushWritten();
}

void ChromeTrace::OnExit(int thread, const Frame&, std::uint64_t end, bool) {
  ThreadCalls& t = threads_[thread];
  const std::uint64_t at = Place(t, end);
  Patch(t.open.back(), offsetof(Call, end), &at, sizeof at);
  t.open.pop_back();
}

const ChromeTrace::Call* ChromeTrace::Read(Window& w, std::uint64_t at) {
  // Needs at below written_, or the subtraction wraps. A rising sweep reads the file once per
  // block; the returned pointer lasts until the window is refilled.
  if (w.base == kNone || at < w.base || at >= w.base + w.calls.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, written_ - at));
    w.calls.resize(n);
    w.base = at;
    if (!spill_.ReadAt(w.calls.data(), n * sizeof(Call), at * sizeof(Call))) {
      w.calls.clear();
      w.base = kNone;
      return nullptr;
    }
  }
  return &w.calls[at - w.base];
}

namespace {

// Appends a time in steps of 10 ns as microseconds: "9000", "9000.05", "9000.1".
void AppendMicroseconds(std::string& b, std::uint64_t steps) {
  char num[24];
  const auto r = std::to_chars(num, num + sizeof num, steps / 100);
  b.append(num, r.ptr);
  const unsigned frac = static_cast<unsigned>(steps % 100);
  if (frac == 0) return;
  b += '.';
  b += static_cast<char>('0' + frac / 10);
  if (frac % 10 != 0) b += static_cast<char>('0' + frac % 10);
}

}  // namespace

void ChromeTrace::Event(const Call& c, std::uint64_t zero, const Timeline& timeline) {
  // Formatted straight into the output's buffer: this runs once per call in the trace.
  std::string& b = out_->buffer();
  b += ",\n{\"name\":";  // after the process's name, which OnFinish writes first
  b += names_.Get(c.index);
  b += ",\"ph\":\"X\",\"ts\":";
  AppendMicroseconds(b, c.start - zero);
  b += ",\"dur\":";
  AppendMicroseconds(b, c.end - c.start);
  const ThreadTimes* t = timeline.lane(c.lane);
  b += ",\"pid\":";
  char num[24];
  auto r = std::to_chars(num, num + sizeof num, t ? timeline.trace(t->trace).pid : 1);
  b.append(num, r.ptr);
  b += ",\"tid\":";
  r = std::to_chars(num, num + sizeof num, t ? t->thread : 0);
  b.append(num, r.ptr);
  b += '}';
  out_->MaybeFlush();
}

void ChromeTrace::OnFinish(const Timeline& timeline) {
  // Read looks in the spill alone, so the last, partly filled block must be there before the
  // sweep.
  FlushWritten();
  const std::uint64_t zero = timeline.earliest() * kSteps;  // shown as time 0
  out_->Write("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[");
  const char* sep = "\n";
  for (std::size_t k = 0; k < timeline.size(); ++k) {
    const std::string pid = std::to_string(timeline.trace(k).pid);
    std::string meta = sep;
    meta += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid +
            ",\"tid\":0,\"args\":{\"name\":\"";
    AppendJsonString(meta, timeline.trace(k).title);
    meta += "\"}}";
    out_->Write(meta);
    sep = ",\n";
    for (const ThreadTimes& t : timeline.Threads()) {
      if (t.trace != k) continue;
      const std::string tid = std::to_string(t.thread);
      out_->Write(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + tid +
                  ",\"args\":{\"name\":\"thread " + tid + "\"}}");
    }
  }
  for (std::uint64_t at = 0; at < written_ && spill_.ok(); ++at) {
    const Call* c = Read(sweep_, at);
    if (!c) break;
    Event(*c, zero, timeline);
  }
  out_->Write("\n]}\n");
}

}  // namespace hookreport
