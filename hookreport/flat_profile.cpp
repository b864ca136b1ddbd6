#include "flat_profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>

#include "escape.h"
#include "flat_map.h"
#include "grouped.h"

namespace hookreport {

using Rows = std::vector<std::pair<unsigned, Figures>>;

void SortRows(Rows& rows, SortKey key, const NameTable& names) {
  // Compares by cross-multiplying: 10 ms in 4 calls against 9 ms in 3 gives 10 * 3 < 9 * 4, so the
  // first average is smaller. The 128-bit type holds the product of two 64-bit values without
  // overflow.
  const auto avg_less = [](const Figures& a, const Figures& b) {
    // a.total / a.calls < b.total / b.calls, without division (calls are never 0 here).
    return static_cast<unsigned __int128>(a.total) * b.calls <
           static_cast<unsigned __int128>(b.total) * a.calls;
  };
  std::sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) {
    const Figures& a = x.second;
    const Figures& b = y.second;
    switch (key) {
      case SortKey::kSelf:
        break;
      case SortKey::kTotal:
        if (a.total != b.total) return a.total > b.total;
        break;
      case SortKey::kCalls:
        if (a.calls != b.calls) return a.calls > b.calls;
        break;
      case SortKey::kAvg:
        // Equal averages such as 4/2 and 6/3 are less in neither direction and go on to the
        // tie-breakers.
        if (avg_less(b, a) || avg_less(a, b)) return avg_less(b, a);
        break;
      case SortKey::kName: {
        const int c = names.Display(x.first).compare(names.Display(y.first));
        if (c != 0) return c < 0;
        break;
      }
    }
    // Tie-breakers for every key, ending with the index so that rows with equal figures keep a
    // fixed order.
    if (a.self != b.self) return a.self > b.self;
    if (a.total != b.total) return a.total > b.total;
    if (a.calls != b.calls) return a.calls > b.calls;
    return x.first < y.first;
  });
}

Selection SelectRows(const Rows& rows, const TableOptions& options, std::uint64_t all) {
  Selection s;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double share = all ? 100.0 * static_cast<double>(rows[i].second.total) / all : 0.0;
    if (options.min_pct > 0 && share < options.min_pct) {
      ++s.under_min;
    } else if (options.limit && s.kept.size() == options.limit) {
      ++s.past_limit;
    } else {
      s.kept.push_back(i);
    }
  }
  return s;
}

std::string NotShownLine(const Selection& s, const TableOptions& options, const char* where) {
  const std::size_t hidden = s.under_min + s.past_limit;
  if (hidden == 0) return {};
  std::string line =
      "        (" + Grouped(hidden) + (hidden == 1 ? " row" : " rows") + " not shown";
  if (s.under_min > 0) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g%%", options.min_pct);
    line += std::string(": total time under ") + pct + where;
    if (s.past_limit > 0) line += ", or past the first " + Grouped(options.limit);
  }
  return line + ")\n";
}

std::string PerCall(std::uint64_t ms, std::uint64_t calls) {
  if (calls == 0) return "-";
  using Wide = unsigned __int128;
  // Places of a millisecond: one per tenfold of calls from 10 on. Twelve (a femtosecond)
  // are more than three significant digits of any mean need, and keep ms * 10^places * 2
  // within 128 bits.
  int places = 0;
  Wide scale = 1;
  for (std::uint64_t c = calls; c >= 10 && places < 12; c /= 10) {
    ++places;
    scale *= 10;
  }
  const Wide num = Wide{ms} * scale;  // the mean is num / calls steps of 10^-places ms
  int dropped = 0;                    // digits beyond three significant ones
  Wide drop = 1;
  for (Wide q = num / calls; q >= 1000; q /= 10) {
    ++dropped;
    drop *= 10;
  }
  const Wide den = Wide{calls} * drop;
  auto digits = static_cast<std::uint64_t>((2 * num + den) / (2 * den));  // rounded half up
  int exp = dropped - places;  // the mean is digits * 10^exp ms
  if (digits == 1000) {
    digits = 100;
    ++exp;
  }
  // Units by their power of ten of a millisecond.
  static constexpr struct {
    int exp;
    const char* name;
  } kUnits[] = {{3, " s"}, {0, " ms"}, {-3, " us"}, {-6, " ns"}};
  const std::string text = std::to_string(digits);
  // The leading digit's power of ten; for 0, that of the last place.
  const int lead = digits == 0 ? -places : exp + static_cast<int>(text.size()) - 1;
  std::size_t u = 0;
  while (u + 1 < std::size(kUnits) && kUnits[u].exp > lead) ++u;
  if (digits == 0) {
    // The unit of the last place: 0 ms below 1,000 calls, 0 us from 1,000, 0 ns from 10^6.
    while (u > 0 && kUnits[u].exp < -places) --u;
    return std::string("0") + kUnits[u].name;
  }
  const int shift = exp - kUnits[u].exp;  // digits * 10^shift in the unit
  std::string s;
  if (shift >= 0) {
    s = text + std::string(static_cast<std::size_t>(shift), '0');
  } else {
    const auto decimals = static_cast<std::size_t>(-shift);
    s = text.size() <= decimals ? std::string(decimals + 1 - text.size(), '0') + text : text;
    s.insert(s.size() - decimals, ".");
  }
  return s + kUnits[u].name;
}

namespace {

// The rows `each` hands on, summed by index.
template <class Each>
Rows SumByIndex(Each&& each) {
  Rows rows;
  FlatMap row_of;  // index -> position in rows
  each([&](const FlatProfile::Row& p) {
    if (p.calls == 0) return;
    const auto at = row_of.FindOrInsert(p.index, static_cast<std::uint32_t>(rows.size()));
    if (at == rows.size()) rows.push_back({p.index, {}});
    Figures& s = rows[at].second;
    s.self += p.self;
    s.total += p.total;
    s.calls += p.calls;
  });
  return rows;
}

}  // namespace

Rows AllThreads(const FlatProfile& flat) {
  return SumByIndex([&](auto add) {
    for (const FlatProfile::Row& p : flat.rows()) add(p);
  });
}

namespace {

void WriteTable(Rows rows, const NameTable& names, const TableOptions& options, Output& out) {
  SortRows(rows, options.sort, names);
  std::uint64_t self = 0;
  std::uint64_t calls = 0;
  for (const auto& r : rows) {
    self += r.second.self;
    calls += r.second.calls;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%7s %10s %10s %10s %10s %10s  %s\n", "%time", "self ms",
                "total ms", "calls", "self/call", "total/call", "name");
  out.Write(line);
  const Selection selected = SelectRows(rows, options, self);
  for (const std::size_t i : selected.kept) {
    const auto& [index, f] = rows[i];
    const double pct = self ? 100.0 * static_cast<double>(f.self) / self : 0.0;
    std::snprintf(line, sizeof line, "%7.2f %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %10s %10s  ",
                  pct, f.self, f.total, f.calls, PerCall(f.self, f.calls).c_str(),
                  PerCall(f.total, f.calls).c_str());
    out.Write(line);
    AppendPlainText(out.buffer(), names.Display(index));
    out.Write('\n');
    out.MaybeFlush();
  }
  out.Write(NotShownLine(selected, options));
  std::snprintf(line, sizeof line, "%7.2f %10" PRIu64 " %10s %10" PRIu64 " %10s %10s  %s\n",
                self ? 100.0 : 0.0, self, "", calls, "", "", "total");
  out.Write(line);
}

}  // namespace

void WriteFlatProfile(const FlatProfile& flat, const NameTable& names, const Timeline& timeline,
                      bool per_thread, bool per_process, const TableOptions& options, Output& out) {
  const auto& pairs = flat.rows();
  out.Write(timeline.processes() ? "Flat profile, all processes and threads:\n\n"
                                 : "Flat profile, all threads:\n\n");
  WriteTable(AllThreads(flat), names, options, out);
  if (!per_thread && !per_process) return;
  // Pairs grouped by lane, so that each table costs only its own rows.
  std::vector<std::uint32_t> order(pairs.size());
  for (std::uint32_t p = 0; p < order.size(); ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return pairs[a].thread < pairs[b].thread;
  });
  // The rows of lanes [from, to), summed by index.
  const auto rows_of = [&](std::uint32_t from, std::uint32_t to) {
    return SumByIndex([&](auto add) {
      auto it =
          std::lower_bound(order.begin(), order.end(), from,
                           [&](std::uint32_t p, std::uint32_t l) { return pairs[p].thread < l; });
      for (; it != order.end() && pairs[*it].thread < to; ++it) add(pairs[*it]);
    });
  };
  if (per_process) {
    for (std::size_t k = 0; k < timeline.size(); ++k) {
      const TraceInfo& t = timeline.trace(k);
      const std::uint32_t end =
          k + 1 < timeline.size() ? timeline.trace(k + 1).lane_base : ~std::uint32_t{0};
      out.Write("\nFlat profile, process " + timeline.ProcessName(k) + ":\n\n");
      WriteTable(rows_of(t.lane_base, end), names, options, out);
      out.MaybeFlush();
    }
  }
  if (!per_thread) return;
  for (const ThreadTimes& t : timeline.Threads()) {
    out.Write("\nFlat profile, " + timeline.ThreadName(t.lane) + ":\n\n");
    WriteTable(rows_of(t.lane, t.lane + 1), names, options, out);
    out.MaybeFlush();
  }
}

}  // namespace hookreport
