/*
 * Adds up calls and times per function and per caller-callee pair as calls end, then prints them
 * as a table. Each thread's stack of open indexes supplies the caller: OnEnter pushes, and OnExit
 * pops and looks at what is left on top. Figures are added at exit alone, so a call still open
 * counts nowhere. Write sorts copies and pointers, leaving the sums as they are.
 */
#include "call_graph.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "escape.h"

namespace hookreport {

// FindOrInsert is offered the next free position: getting that number back means the index is new
// and its row must be appended now, or the map would point past the end. The reference holds only
// until a later call appends a row.
Figures& CallGraph::Node(unsigned index) {
  const auto at = node_of_.FindOrInsert(index, static_cast<std::uint32_t>(nodes_.size()));
  if (at == nodes_.size()) nodes_.push_back({index, {}});
  return nodes_[at].second;
}

void CallGraph::OnEnter(int thread, const Frame& frame) {
  const auto n = static_cast<std::size_t>(thread);
  if (n >= open_.size()) open_.resize(n + 1);
  open_[n].push_back(frame.index);
}

// Needs the OnEnter of the same call first, which sized open_ and pushed the index popped here.
// For f running 10 ms around an inner f of 4 ms, the inner exit adds 4 to f's self time and
// nothing to its total; the outer adds 6 and 10.
void CallGraph::OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) {
  auto& open = open_[static_cast<std::size_t>(thread)];
  open.pop_back();
  const unsigned caller = open.empty() ? kRoot : open.back();
  const std::uint64_t total = frame.Total(end);
  const std::uint64_t self = total - frame.child;
  Figures& node = Node(frame.index);
  ++node.calls;
  node.self += self;
  node.total += outermost ? total : 0;
  // The callee gets the low 17 bits, enough for any value up to kRoot, so different pairs never
  // share a key: caller 3 and callee 5 give 3 * 131072 + 5 = 393221.
  const std::uint64_t key = std::uint64_t{caller} << 17 | frame.index;
  const auto at = edge_of_.FindOrInsert(key, static_cast<std::uint32_t>(edges_.size()));
  if (at == edges_.size()) edges_.push_back({caller, frame.index, {}});
  Figures& e = edges_[at].figures;
  ++e.calls;
  e.self += self;
  e.total += outermost ? total : 0;
}

std::vector<std::pair<unsigned, Figures>> CallGraph::Functions() const {
  return nodes_;
}

std::uint64_t CallGraph::calls() const {
  std::uint64_t n = 0;
  for (const auto& [index, f] : nodes_) n += f.calls;
  return n;
}

namespace {

// One line of an entry: the figures, then the name indented (an edge) or not (the entry's
// own function), with its entry number when it has one.
void Line(Output& out, const char* number, const char* pct, const Figures& f,
          const std::string& name, bool edge) {
  char line[128];
  std::snprintf(line, sizeof line, "%-7s %6s %10" PRIu64 " %10" PRIu64 " %10" PRIu64 "  %s", number,
                pct, f.self, f.total, f.calls, edge ? "    " : "");
  out.Write(line);
  out.Write(name);
  out.Write('\n');
  out.MaybeFlush();
}

}  // namespace

void CallGraph::Write(const NameTable& names, const TableOptions& options, Part part,
                      const std::vector<bool>* only, Output& out) const {
  std::vector<std::pair<unsigned, Figures>> rows = nodes_;
  SortRows(rows, options.sort, names);
  // Summed before only removes rows, so %total stays a share of all functions' self time.
  std::uint64_t all = 0;
  for (const auto& r : rows) all += r.second.self;
  // Entry numbers follow the sorted order of all functions, so that they do not change
  // with what is shown.
  std::vector<std::uint32_t> number(kRoot + 1, 0);
  for (std::size_t i = 0; i < rows.size(); ++i)
    number[rows[i].first] = static_cast<std::uint32_t>(i + 1);
  const auto label = [&](unsigned index) {
    std::string s;
    if (index == kRoot) return std::string("<spontaneous>");
    AppendPlainText(s, names.Display(index));
    return s + " [" + std::to_string(number[index]) + "]";
  };
  // Edges by caller and by callee, each list sorted by time.
  std::vector<std::vector<const Edge*>> in(kRoot + 1), outs(kRoot + 1);
  for (const Edge& e : edges_) {
    in[e.callee].push_back(&e);
    if (e.caller != kRoot) outs[e.caller].push_back(&e);
  }
  // Within one list either the callers or the callees all differ, so the last comparison leaves no
  // ties and the order is fixed.
  const auto by_time = [](const Edge* a, const Edge* b) {
    if (a->figures.total != b->figures.total) return a->figures.total > b->figures.total;
    if (a->figures.calls != b->figures.calls) return a->figures.calls > b->figures.calls;
    return a->caller != b->caller ? a->caller < b->caller : a->callee < b->callee;
  };
  char head[128];
  std::snprintf(head, sizeof head, "%-7s %6s %10s %10s %10s  %s\n", "index", "%total", "self ms",
                "total ms", "calls", "name");
  out.Write(
      "Call graph, all threads: each function's callers above it, its callees below; the time\n"
      "along an edge counts the callee's outermost calls only.\n\n");
  out.Write(head);
  // --callers and --callees: the limit and the minimum choose among the functions asked for.
  if (only) {
    std::erase_if(rows, [&](const auto& r) { return !(*only)[r.first]; });
  }
  bool first = true;
  const Selection selected = SelectRows(rows, options, all);
  for (const std::size_t i : selected.kept) {
    const auto& [index, f] = rows[i];
    out.Write(first ? "" : "-----\n");
    first = false;
    if (part != Part::kCallees) {
      auto callers = in[index];
      std::sort(callers.begin(), callers.end(), by_time);
      for (const Edge* e : callers) Line(out, "", "", e->figures, label(e->caller), true);
    }
    char pct[16], num[16];
    // A total of 30 with all at 120 prints 25.0; with all at 0 nothing is divided.
    std::snprintf(pct, sizeof pct, "%.1f", all ? 100.0 * static_cast<double>(f.total) / all : 0.0);
    std::snprintf(num, sizeof num, "[%u]", number[index]);
    Line(out, num, pct, f, label(index), false);
    if (part != Part::kCallers) {
      auto callees = outs[index];
      std::sort(callees.begin(), callees.end(), by_time);
      for (const Edge* e : callees) Line(out, "", "", e->figures, label(e->callee), true);
    }
  }
  out.Write(NotShownLine(selected, options));
}

}  // namespace hookreport
