// Test helper: builds small traces through the format header and runs the reports over
// them in memory.
#ifndef HOOKREPORT_TRACE_FIXTURE_H_
#define HOOKREPORT_TRACE_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "pairing_counts.h"
#include "report.h"
#include "trace_format.h"

namespace hookreport::fixture {

class TraceBuilder {
 public:
  // Appends a slot holding `name` and its zero byte (or exactly 32 bytes when raw).
  TraceBuilder& Name(std::string_view name) {
    std::string slot(trace::kSlotSize, '\0');
    std::memcpy(slot.data(), name.data(), std::min(name.size(), trace::kSlotSize));
    names += slot;
    return *this;
  }
  TraceBuilder& Enter(std::uint16_t index, std::uint32_t time, std::int16_t thread) {
    return Record(index, time, thread);
  }
  TraceBuilder& Exit(std::uint16_t index, std::uint32_t time, std::int16_t thread) {
    return Record(index, time, static_cast<std::int16_t>(-thread));
  }
  TraceBuilder& Record(std::uint16_t index, std::uint32_t time, std::int16_t thread) {
    unsigned char b[trace::kRecordSize];
    trace::EncodeRecord({index, time, thread}, b);
    events.append(reinterpret_cast<const char*>(b), sizeof b);
    return *this;
  }
  std::string events;
  std::string names;
};

struct RunResult {
  std::string text, chrome, speedscope, svg;
  std::string error;  // a name in the options that matches none
  PairingCounts counts_mended;
  std::vector<std::string> warnings;
  std::string summary;     // the warnings' summary
  std::string first_line;  // the text reports' first line (Report::Summary)
  std::uint64_t counts[kDamageKinds] = {};
  std::uint64_t count(Damage d) const { return counts[static_cast<int>(d)]; }
};

// Which outputs RunTrace() produces.
struct RunFlags {
  TextReport text = TextReport::kFlat;
  bool threads = false;
  bool processes = false;     // --processes
  bool as_processes = false;  // a single trace named as a process
  int depth = 0;
  bool viewers = false;   // chrome, speedscope and svg as well
  std::size_t chunk = 0;  // feed the event and name bytes in chunks of this size; 0 = whole
  std::string title;      // the trace's name in the viewer files
  bool merge_threads = false;
  TableOptions table;
  std::string function;  // --callers, --callees
  std::vector<std::string> focus, exclude;
};

// One trace of several: its files, and how the reports name it.
struct ProcessTrace {
  ProcessTrace(TraceBuilder t, std::string title_, int pid_ = 1, std::string live_ = "")
      : trace(std::move(t)), title(std::move(title_)), pid(pid_), live(std::move(live_)) {}
  TraceBuilder trace;
  std::string title;
  int pid;
  std::string live;  // "" or who still records it
};

// Runs the reports over several traces, one after the other, as processes.
inline RunResult RunTraces(const std::vector<ProcessTrace>& traces, RunFlags flags = {}) {
  RunResult r;
  Output text(&r.text), chrome(&r.chrome), speedscope(&r.speedscope), svg(&r.svg);
  ReportSettings s;
  s.text = flags.text;
  s.threads = flags.threads;
  s.processes = flags.processes;
  s.as_processes = flags.as_processes;
  s.depth = flags.depth;
  s.title = flags.title;
  s.merge_threads = flags.merge_threads;
  s.table = flags.table;
  s.function = flags.function;
  s.focus = flags.focus;
  s.exclude = flags.exclude;
  if (flags.text != TextReport::kNone) s.text_out = &text;
  if (flags.viewers) {
    s.chrome = &chrome;
    s.speedscope = &speedscope;
    s.svg = &svg;
  }
  Diagnostics diag([&](const std::string& line) { r.warnings.push_back(line); });
  {
    Report report(s);
    std::vector<Report::Trace*> added;
    const auto feed = [&](std::string_view bytes, auto fn) {
      const std::size_t step = flags.chunk ? flags.chunk : std::max<std::size_t>(1, bytes.size());
      for (std::size_t i = 0; i < bytes.size(); i += step) {
        const auto part = bytes.substr(i, step);
        fn(reinterpret_cast<const unsigned char*>(part.data()), part.size());
      }
    };
    for (const ProcessTrace& p : traces) {
      TraceSource source;
      if (traces.size() > 1) {
        source.events = p.title + "/" + trace::kEventFileName;
        source.names = p.title + "/" + trace::kNameFileName;
      }
      source.title = traces.size() > 1 ? p.title : flags.title;
      source.pid = p.pid;
      source.live = p.live;
      Report::Trace& trace = report.AddTrace(source, &diag);
      feed(p.trace.names, [&](const unsigned char* d, std::size_t n) { trace.FeedNames(d, n); });
      added.push_back(&trace);
    }
    r.error = report.ResolveNames();
    if (!r.error.empty()) return r;
    for (std::size_t k = 0; k < traces.size(); ++k) {
      feed(traces[k].trace.events,
           [&](const unsigned char* d, std::size_t n) { added[k]->FeedEvents(d, n); });
      added[k]->FinishEvents();
    }
    report.FinishTraces();
    report.WriteReports();
    r.counts_mended = report.pairing_counts();
    r.first_line = report.Summary();
  }
  text.Commit();
  chrome.Commit();
  speedscope.Commit();
  svg.Commit();
  r.summary = diag.Summary();
  for (int i = 0; i < kDamageKinds; ++i) r.counts[i] = diag.count(static_cast<Damage>(i));
  return r;
}

inline RunResult RunTrace(std::string_view events, std::string_view names, RunFlags flags = {}) {
  TraceBuilder t;
  t.events = events;
  t.names = names;
  return RunTraces({ProcessTrace(t, flags.title)}, flags);
}

inline RunResult RunTrace(const TraceBuilder& t, RunFlags flags = {}) {
  return RunTrace(t.events, t.names, flags);
}

}  // namespace hookreport::fixture

#endif  // HOOKREPORT_TRACE_FIXTURE_H_
