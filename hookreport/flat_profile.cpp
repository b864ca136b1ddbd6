#include "flat_profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "escape.h"
#include "flat_map.h"

namespace hookreport {

namespace {

struct FlatStats {
  std::uint64_t self = 0;
  std::uint64_t total = 0;
  std::uint64_t calls = 0;
};

struct Row {
  unsigned index;
  FlatStats stats;
};

void WriteTable(std::vector<Row> rows, const NameTable& names, Output& out) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.stats.self != b.stats.self) return a.stats.self > b.stats.self;
    if (a.stats.total != b.stats.total) return a.stats.total > b.stats.total;
    if (a.stats.calls != b.stats.calls) return a.stats.calls > b.stats.calls;
    return a.index < b.index;
  });
  std::uint64_t self = 0;
  std::uint64_t calls = 0;
  for (const Row& r : rows) {
    self += r.stats.self;
    calls += r.stats.calls;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%7s %10s %10s %10s %14s %14s  %s\n", "%time", "self ms",
                "total ms", "calls", "self us/call", "total us/call", "name");
  out.Write(line);
  for (const Row& r : rows) {
    const double pct = self ? 100.0 * static_cast<double>(r.stats.self) / self : 0.0;
    const double calls_d = static_cast<double>(r.stats.calls);
    std::snprintf(line, sizeof line,
                  "%7.2f %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %14.2f %14.2f  ", pct,
                  r.stats.self, r.stats.total, r.stats.calls,
                  1000.0 * static_cast<double>(r.stats.self) / calls_d,
                  1000.0 * static_cast<double>(r.stats.total) / calls_d);
    out.Write(line);
    AppendPlainText(out.buffer(), names.Display(r.index));
    out.Write('\n');
  }
  std::snprintf(line, sizeof line, "%7.2f %10" PRIu64 " %10s %10" PRIu64 " %14s %14s  %s\n",
                self ? 100.0 : 0.0, self, "", calls, "", "", "total");
  out.Write(line);
}

}  // namespace

void WriteFlatProfile(const FlatProfile& flat, const NameTable& names,
                      const std::vector<ThreadTimes>& threads, bool per_thread, Output& out) {
  const auto& pairs = flat.rows();
  // All threads: one row per index, summing the threads' figures.
  std::vector<Row> rows;
  FlatMap row_of;  // index -> position in rows
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (pairs[p].calls == 0) continue;
    const auto at = row_of.FindOrInsert(pairs[p].index, static_cast<std::uint32_t>(rows.size()));
    if (at == rows.size()) rows.push_back({pairs[p].index, {}});
    FlatStats& s = rows[at].stats;
    s.self += pairs[p].self;
    s.total += pairs[p].total;
    s.calls += pairs[p].calls;
  }
  out.Write("Flat profile, all threads:\n\n");
  WriteTable(std::move(rows), names, out);
  if (!per_thread) return;
  // Pairs grouped by thread, so that each table costs only its own rows.
  std::vector<std::uint32_t> order(pairs.size());
  for (std::uint32_t p = 0; p < order.size(); ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return pairs[a].thread < pairs[b].thread;
  });
  std::size_t next = 0;
  for (const ThreadTimes& th : threads) {
    const ThreadTimes* t = &th;
    rows.clear();
    while (next < order.size() && pairs[order[next]].thread < t->thread) ++next;
    for (; next < order.size() && pairs[order[next]].thread == t->thread; ++next) {
      const std::uint32_t p = order[next];
      if (pairs[p].calls > 0) {
        rows.push_back({pairs[p].index, {pairs[p].self, pairs[p].total, pairs[p].calls}});
      }
    }
    out.Write("\nFlat profile, thread " + std::to_string(t->thread) + ":\n\n");
    WriteTable(std::move(rows), names, out);
    out.MaybeFlush();
  }
}

}  // namespace hookreport
