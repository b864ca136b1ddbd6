// Call trees merged by call path: every distinct path of calls (main -> parse -> token) is
// one node with its calls, inclusive time and self time. CallTree builds one tree per
// thread while the trace is read; the folded stacks and the flame graph use the threads'
// trees merged into one. Memory grows with the number of distinct call paths only.
// Not thread-safe.
#ifndef HOOKREPORT_CALL_TREE_H_
#define HOOKREPORT_CALL_TREE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "consumer.h"
#include "flat_map.h"
#include "output.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

struct TreeNode {
  std::uint32_t parent;
  std::uint32_t index;  // the function's index; for a thread's root, the thread's lane
  std::uint64_t calls = 0;
  std::uint64_t self = 0;   // ms
  std::uint64_t total = 0;  // ms
  std::uint32_t first_child = kNoNode;
  std::uint32_t next_sibling = kNoNode;
  static constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
};

// Node 0 is the root, which stands for no call. Nodes are only ever added.
class Tree {
 public:
  Tree() { nodes_.push_back({TreeNode::kNoNode, 0}); }
  // The child of `parent` for `index`, added when new.
  std::uint32_t Child(std::uint32_t parent, std::uint32_t index);
  TreeNode& node(std::uint32_t id) { return nodes_[id]; }
  const TreeNode& node(std::uint32_t id) const { return nodes_[id]; }
  std::size_t size() const { return nodes_.size(); }
  // Links every node's children (first_child, next_sibling) in the order `before` gives.
  void Link(const std::function<bool(const TreeNode&, const TreeNode&)>& before);
  // Depth-first, parents before children, children in linked order, without recursion.
  // visit(id, depth) gets depth 1 for the root's children; returning false skips the
  // node's children.
  void Walk(std::uint32_t from, const std::function<bool(std::uint32_t, int)>& visit) const;

 private:
  std::vector<TreeNode> nodes_;
  FlatMap ids_;  // parent << 32 | index -> node id
};

class CallTree : public Consumer {
 public:
  CallTree();
  void OnEnter(int thread, const Frame& frame) override;
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) override;

  // The root's children are the threads' roots (index = the thread's lane), whose children
  // are the functions each thread called first.
  const Tree& tree() const { return tree_; }
  // The calls that ended, on all threads.
  std::uint64_t calls() const;
  // One tree for all threads: the threads' roots left out, their paths merged.
  Tree Merged() const;

  // --tree: one tree per thread, children by total time; max_depth 0 means no limit. Lines
  // are indented two spaces a level down to depth 64; a deeper line is indented as at depth
  // 64 and starts with its depth ("[65] name"), so that no line is longer than about 300
  // bytes.
  void WriteTree(const NameTable& names, const Timeline& timeline, int max_depth, Output& out);
  // --folded: "a;b;c N" for every merged path with self time N > 0 ms.
  void WriteFolded(const NameTable& names, Output& out) const;

 private:
  Tree tree_;
  // By thread number: the node of each open call, bottom first, below it the thread's root.
  std::vector<std::vector<std::uint32_t>> open_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_CALL_TREE_H_
