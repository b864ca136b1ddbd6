/*
 * Compares two runs by function name. ProfileOf reduces a run to figures keyed by escaped name,
 * and WriteDiff joins two such profiles, sorts the joined rows, filters them and prints the table.
 * A missing side is a null pointer, which keeps a function that is absent apart from one with zero
 * calls, while the arithmetic treats both as zeros.
 */
#include "diff.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "escape.h"
#include "grouped.h"

namespace hookreport {

RunProfile ProfileOf(const FlatProfile& flat, const NameTable& names, std::string summary) {
  RunProfile p;
  p.summary = std::move(summary);
  for (const auto& [index, f] : AllThreads(flat)) {
    std::string name;
    AppendPlainText(name, names.Display(index));
    // Several indexes can carry one name, so figures are added up rather than assigned.
    Figures& g = p.functions[name];
    g.self += f.self;
    g.total += f.total;
    g.calls += f.calls;
  }
  for (unsigned i = 1; i <= names.size(); ++i) {
    std::string name;
    // Escaped the same way as the keys of `functions`, or the lookups in WriteDiff would miss.
    AppendPlainText(name, names.Display(i));
    p.named.insert(std::move(name));
  }
  return p;
}

namespace {

// Subtracts the smaller from the larger, since the counts are unsigned: 3 after 5 gives "-2", and
// equal values give "+0".
std::string Signed(std::uint64_t now, std::uint64_t before) {
  char buf[32];
  if (now >= before) {
    std::snprintf(buf, sizeof buf, "+%" PRIu64, now - before);
  } else {
    std::snprintf(buf, sizeof buf, "-%" PRIu64, before - now);
  }
  return buf;
}

std::uint64_t Change(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

std::uint64_t AllSelf(const RunProfile& p) {
  std::uint64_t n = 0;
  for (const auto& [name, f] : p.functions) n += f.self;
  return n;
}

// Points into the maps of both profiles, which must outlive the rows.
struct DiffRow {
  const std::string* name;
  const Figures* base;  // null: new in this run
  const Figures* run;   // null: gone from it
};

}  // namespace

void WriteDiff(const RunProfile& base, const RunProfile& run, const TableOptions& options,
               Output& out) {
  static const Figures kNone;
  // A function's figures in the other run: its row there, none when it had no calls shown
  // there, or null when that run has no such function.
  const auto other = [&](const RunProfile& p, const std::string& name) -> const Figures* {
    const auto it = p.functions.find(name);
    if (it != p.functions.end()) return &it->second;
    return p.named.count(name) ? &kNone : nullptr;
  };
  std::vector<DiffRow> rows;
  for (const auto& [name, f] : base.functions) rows.push_back({&name, &f, other(run, name)});
  for (const auto& [name, f] : run.functions) {
    // Names that are in both runs already have their row from the loop above.
    if (!base.functions.count(name)) rows.push_back({&name, other(base, name), &f});
  }
  const auto of = [](const Figures* f) -> const Figures& { return f ? *f : kNone; };
  std::sort(rows.begin(), rows.end(), [&](const DiffRow& a, const DiffRow& b) {
    const auto ca = Change(of(a.run).self, of(a.base).self);
    const auto cb = Change(of(b.run).self, of(b.base).self);
    if (ca != cb) return ca > cb;
    // Names are unique among the rows, so ties still come out in a fixed order.
    return *a.name < *b.name;
  });
  const std::uint64_t all_base = AllSelf(base), all_run = AllSelf(run);
  out.Write("2 runs: base " + base.summary + "; this " + run.summary + "\n\n");
  out.Write("Flat profile against the base run, by the change of self time:\n\n");
  char line[256];
  std::snprintf(line, sizeof line, "%10s %10s %10s %10s %10s %10s %10s %10s %10s  %s\n",
                "base self", "self ms", "change", "base total", "total ms", "change", "base calls",
                "calls", "change", "name");
  out.Write(line);
  std::size_t shown = 0;
  for (const DiffRow& r : rows) {
    // A limit of 0 shows every row that passes the minimum.
    if (options.limit && shown == options.limit) break;
    const auto share = [](std::uint64_t t, std::uint64_t all) {
      return all ? 100.0 * static_cast<double>(t) / static_cast<double>(all) : 0.0;
    };
    // Shares are of the run's summed self time. With 30 of 1000 ms before and 80 of 1000 now, the
    // larger share is 8%, so a minimum of 5 keeps the row.
    if (options.min_pct > 0 && std::max(share(of(r.base).total, all_base),
                                        share(of(r.run).total, all_run)) < options.min_pct) {
      continue;
    }
    ++shown;
    const Figures& b = of(r.base);
    const Figures& n = of(r.run);
    const auto fig = [](const Figures* f, std::uint64_t v) {
      return f ? std::to_string(v) : std::string("-");
    };
    std::snprintf(line, sizeof line, "%10s %10s %10s %10s %10s %10s %10s %10s %10s  ",
                  fig(r.base, b.self).c_str(), fig(r.run, n.self).c_str(),
                  Signed(n.self, b.self).c_str(), fig(r.base, b.total).c_str(),
                  fig(r.run, n.total).c_str(), Signed(n.total, b.total).c_str(),
                  fig(r.base, b.calls).c_str(), fig(r.run, n.calls).c_str(),
                  Signed(n.calls, b.calls).c_str());
    // The name goes out separately, since `line` holds 256 bytes and a long name would be cut.
    out.Write(line);
    out.Write(*r.name);
    out.Write(!r.base ? " (new)\n" : !r.run ? " (gone)\n" : "\n");
    out.MaybeFlush();
  }
  if (shown < rows.size()) {
    const std::size_t hidden = rows.size() - shown;
    out.Write("        (" + Grouped(hidden) + (hidden == 1 ? " row" : " rows") + " not shown)\n");
  }
  // These sums cover the hidden rows too, so they do not depend on the limit or the minimum.
  std::snprintf(line, sizeof line,
                "%10" PRIu64 " %10" PRIu64 " %10s %10s %10s %10s %10s %10s %10s  total\n", all_base,
                all_run, Signed(all_run, all_base).c_str(), "", "", "", "", "", "");
  out.Write(line);
}

}  // namespace hookreport
