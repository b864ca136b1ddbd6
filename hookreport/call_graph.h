// --graph, --callers, --callees: the call graph summed over all threads. For each function,
// its callers (the functions whose calls made it run) and its callees, with the calls and
// time that pass along each edge. As in the flat profile, a function's total time counts
// its outermost calls only, and so does an edge's: a call of f made while another call of f
// is open on the thread (recursion, direct or through others) adds its calls to the edge
// but no time, so no time is counted twice. Memory grows with the number of distinct
// edges, never with the number of records. Not thread-safe.
#ifndef HOOKREPORT_CALL_GRAPH_H_
#define HOOKREPORT_CALL_GRAPH_H_

#include <cstdint>
#include <vector>

#include "consumer.h"
#include "flat_map.h"
#include "flat_profile.h"
#include "output.h"
#include "table_options.h"
#include "trace_reader.h"

namespace hookreport {

class CallGraph : public Consumer {
 public:
  // Stands for "no caller": the calls a thread made first.
  static constexpr unsigned kRoot = 0x10000;

  struct Edge {
    unsigned caller;  // an index, or kRoot
    unsigned callee;
    Figures figures;  // the callee's figures in its calls from the caller
  };

  void OnEnter(int thread, const Frame& frame) override;
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) override;

  // Every function's figures, by index (like the flat profile's over all threads).
  std::vector<std::pair<unsigned, Figures>> Functions() const;
  const std::vector<Edge>& edges() const { return edges_; }
  std::uint64_t calls() const;

  enum class Part { kAll, kCallers, kCallees };
  // The whole graph (Part::kAll with only = null), or for the functions `only` marks (by
  // index), just their callers' or callees' part.
  void Write(const NameTable& names, const TableOptions& options, Part part,
             const std::vector<bool>* only, Output& out) const;

 private:
  Figures& Node(unsigned index);

  std::vector<std::vector<std::uint16_t>> open_;  // by thread: the open calls' indexes
  FlatMap node_of_;                               // index -> position in nodes_
  std::vector<std::pair<unsigned, Figures>> nodes_;
  FlatMap edge_of_;  // caller << 17 | callee -> position in edges_
  std::vector<Edge> edges_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_CALL_GRAPH_H_
