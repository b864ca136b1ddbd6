#include "summary.h"

#include <cstdio>

#include "grouped.h"
#include "trace_reader.h"

namespace hookreport {

namespace {

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return Grouped(n) + ' ' + (n == 1 ? one : many);
}

std::string NonLocal(const PairingCounts& counts) {
  // Otherwise the text brings its own leading comma, so callers append it as it is.
  if (counts.non_local_exits == 0) return {};
  return ", " + Plural(counts.non_local_exits, "non-local exit", "non-local exits") + " (" +
         Plural(counts.unwound, "frame", "frames") + " unwound)";
}

}  // namespace

std::string FormatSpan(std::uint64_t ms) {
  char buf[32];
  // The unit is chosen before rounding: 999 gives "999 ms", 1000 "1.00 s", 599999 "600.00 s" and
  // 600000 "10.0 min".
  if (ms < 1000) {
    std::snprintf(buf, sizeof buf, "%llu ms", static_cast<unsigned long long>(ms));
  } else if (ms < 600000) {
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(ms) / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f min", static_cast<double>(ms) / 60000.0);
  }
  return buf;
}

namespace {

// A span on the timeline, both ends in the unit of its end: "0-607 ms", "1.20-1.68 s".
std::string FormatRange(std::uint64_t from, std::uint64_t to) {
  const std::string end = FormatSpan(to);
  const std::string unit = end.substr(end.rfind(' '));
  char buf[32];
  if (to < 1000) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(from));
  } else if (to < 600000) {
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(from) / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(from) / 60000.0);
  }
  return buf + ("-" + end.substr(0, end.rfind(' '))) + unit;
}

std::string Processes(const Timeline& timeline) {
  const std::uint64_t zero = timeline.earliest();
  std::string s = Plural(timeline.size(), "process", "processes");
  const char* sep = " (";
  for (std::size_t k = 0; k < timeline.size() && k < 8; ++k) {
    const TraceInfo& t = timeline.trace(k);
    s += sep;
    s += timeline.ProcessName(k) + ": ";
    s += t.records ? FormatRange(t.earliest - zero, t.latest - zero) : "no records";
    sep = ", ";
  }
  if (timeline.size() > 8) s += ", ...";
  return s + "), ";
}

}  // namespace

std::string LiveLines(const Timeline& timeline) {
  std::string s;
  for (std::size_t k = 0; k < timeline.size(); ++k) {
    const TraceInfo& t = timeline.trace(k);
    if (t.live.empty()) continue;
    s += "trace ";
    if (timeline.processes()) s += timeline.ProcessName(k) + " ";
    s += "still being recorded by " + t.live + ": read up to now\n";
  }
  return s;
}

std::string SummaryLine(const Timeline& timeline, const PairingCounts& counts, std::uint64_t calls,
                        bool summed) {
  const auto& threads = timeline.Threads();
  std::string s = timeline.processes() ? Processes(timeline) : "";
  s += Plural(threads.size(), "thread", "threads");
  if (!timeline.processes() && threads.size() > 1 && threads.size() <= 8) {
    const char* sep = " (spans ";
    for (const ThreadTimes& t : threads) {
      s += sep;
      s += std::to_string(t.thread) + ": " + FormatSpan(t.last - t.first);
      sep = ", ";
    }
    s += ')';
  }
  s += ", " + FormatSpan(timeline.latest() - timeline.earliest()) + " wall, ";
  s += Plural(calls, "call", "calls") + ", ";
  s += Plural(timeline.records() - timeline.padding(), "record", "records");
  s += NonLocal(counts);
  if (summed && timeline.processes() && timeline.size() > 1) {
    s += "; times summed over processes and threads";
  } else if (summed && threads.size() > 1) {
    s += "; times summed over threads";
  }
  return s;
}

std::string CheckLine(const TraceReader& reader, std::size_t names, const PairingCounts& counts) {
  std::string s = "trace OK: " + Plural(reader.records() - reader.padding(), "record", "records");
  s += ", " + Plural(reader.Threads().size(), "thread", "threads");
  s += ", " + Plural(names, "name", "names");
  return s + NonLocal(counts);
}

}  // namespace hookreport
