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
  if (counts.non_local_exits == 0) return {};
  return ", " + Plural(counts.non_local_exits, "non-local exit", "non-local exits") + " (" +
         Plural(counts.unwound, "frame", "frames") + " unwound)";
}

}  // namespace

std::string FormatSpan(std::uint64_t ms) {
  char buf[32];
  if (ms < 1000) {
    std::snprintf(buf, sizeof buf, "%llu ms", static_cast<unsigned long long>(ms));
  } else if (ms < 600000) {
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(ms) / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f min", static_cast<double>(ms) / 60000.0);
  }
  return buf;
}

std::string SummaryLine(const TraceReader& reader, const PairingCounts& counts, std::uint64_t calls,
                        bool summed) {
  const auto threads = reader.Threads();
  std::string s = Plural(threads.size(), "thread", "threads");
  if (threads.size() > 1 && threads.size() <= 8) {
    const char* sep = " (spans ";
    for (const ThreadTimes& t : threads) {
      s += sep;
      s += std::to_string(t.thread) + ": " + FormatSpan(t.last - t.first);
      sep = ", ";
    }
    s += ')';
  }
  s += ", " + FormatSpan(reader.latest() - reader.earliest()) + " wall, ";
  s += Plural(calls, "call", "calls") + ", ";
  s += Plural(reader.records() - reader.padding(), "record", "records");
  s += NonLocal(counts);
  if (summed && threads.size() > 1) s += "; times summed over threads";
  return s;
}

std::string CheckLine(const TraceReader& reader, std::size_t names, const PairingCounts& counts) {
  std::string s = "trace OK: " + Plural(reader.records() - reader.padding(), "record", "records");
  s += ", " + Plural(reader.Threads().size(), "thread", "threads");
  s += ", " + Plural(names, "name", "names");
  return s + NonLocal(counts);
}

}  // namespace hookreport
