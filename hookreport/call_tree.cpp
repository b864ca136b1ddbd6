#include "call_tree.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "escape.h"

namespace hookreport {

namespace {

// --tree indents at most this many levels.
constexpr int kMaxIndent = 64;

}  // namespace

std::uint32_t Tree::Child(std::uint32_t parent, std::uint32_t index) {
  const std::uint64_t key = static_cast<std::uint64_t>(parent) << 32 | index;
  const auto id = ids_.FindOrInsert(key, static_cast<std::uint32_t>(nodes_.size()));
  if (id == nodes_.size()) nodes_.push_back({parent, index});
  return id;
}

void Tree::Link(const std::function<bool(const TreeNode&, const TreeNode&)>& before) {
  std::vector<std::uint32_t> order;
  order.reserve(nodes_.size());
  for (std::uint32_t i = 1; i < nodes_.size(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (nodes_[a].parent != nodes_[b].parent) return nodes_[a].parent < nodes_[b].parent;
    return before(nodes_[a], nodes_[b]);
  });
  for (auto& n : nodes_) n.first_child = n.next_sibling = TreeNode::kNoNode;
  // Linking from the back leaves each parent's list in sorted order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TreeNode& n = nodes_[*it];
    n.next_sibling = nodes_[n.parent].first_child;
    nodes_[n.parent].first_child = *it;
  }
}

void Tree::Walk(std::uint32_t from, const std::function<bool(std::uint32_t, int)>& visit) const {
  struct Item {
    std::uint32_t id;
    int depth;
  };
  std::vector<Item> todo;
  const auto push_children = [&](std::uint32_t id, int depth) {
    // Pushed in reverse so that the first child is visited first.
    const std::size_t mark = todo.size();
    for (auto c = nodes_[id].first_child; c != TreeNode::kNoNode; c = nodes_[c].next_sibling) {
      todo.push_back({c, depth});
    }
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
  };
  push_children(from, 1);
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    if (visit(it.id, it.depth)) push_children(it.id, it.depth + 1);
  }
}

CallTree::CallTree() = default;

void CallTree::OnEnter(int thread, const Frame& frame) {
  const auto number = static_cast<std::size_t>(thread);
  if (number >= open_.size()) open_.resize(number + 1);
  auto& open = open_[number];
  if (open.empty()) open.push_back(tree_.Child(0, static_cast<std::uint32_t>(thread)));
  open.push_back(tree_.Child(open.back(), frame.index));
}

void CallTree::OnExit(int thread, const Frame& frame, std::uint64_t end, bool) {
  auto& open = open_[static_cast<std::size_t>(thread)];
  TreeNode& n = tree_.node(open.back());
  open.pop_back();
  const std::uint64_t total = frame.Total(end);
  ++n.calls;
  n.total += total;
  n.self += total - frame.child;
}

std::uint64_t CallTree::calls() const {
  std::uint64_t n = 0;
  for (std::uint32_t id = 1; id < tree_.size(); ++id) n += tree_.node(id).calls;
  return n;
}

Tree CallTree::Merged() const {
  Tree merged;
  // map[id] = the merged node for per-thread node id; parents come before children.
  std::vector<std::uint32_t> map(tree_.size(), 0);
  for (std::uint32_t id = 1; id < tree_.size(); ++id) {
    const TreeNode& n = tree_.node(id);
    if (n.parent == 0) continue;  // a thread's root: its children hang off the merged root
    const std::uint32_t m = merged.Child(map[n.parent], n.index);
    map[id] = m;
    TreeNode& mn = merged.node(m);
    mn.calls += n.calls;
    mn.self += n.self;
    mn.total += n.total;
  }
  return merged;
}

void CallTree::WriteTree(const NameTable& names, const Timeline& timeline, int max_depth,
                         Output& out) {
  tree_.Link([](const TreeNode& a, const TreeNode& b) {
    if (a.parent == 0) return a.index < b.index;  // threads by number
    if (a.total != b.total) return a.total > b.total;
    if (a.self != b.self) return a.self > b.self;
    return a.index < b.index;
  });
  char line[96];
  bool first = true;
  for (auto t = tree_.node(0).first_child; t != TreeNode::kNoNode; t = tree_.node(t).next_sibling) {
    out.Write(first ? "" : "\n");
    first = false;
    out.Write("Call tree, " + timeline.ThreadName(tree_.node(t).index) + ":\n\n");
    std::snprintf(line, sizeof line, "%10s %10s %10s  %s\n", "total ms", "self ms", "calls",
                  "name");
    out.Write(line);
    tree_.Walk(t, [&](std::uint32_t id, int depth) {
      const TreeNode& n = tree_.node(id);
      std::snprintf(line, sizeof line, "%10" PRIu64 " %10" PRIu64 " %10" PRIu64 "  ", n.total,
                    n.self, n.calls);
      out.Write(line);
      std::string& buf = out.buffer();
      // Indented by depth up to kMaxIndent; deeper lines show their depth instead, so that
      // every line stays short however deep the recursion.
      buf.append(2 * static_cast<std::size_t>(std::min(depth, kMaxIndent) - 1), ' ');
      if (depth > kMaxIndent) {
        buf += '[';
        buf += std::to_string(depth);
        buf += "] ";
      }
      AppendPlainText(buf, names.Display(n.index));
      buf += '\n';
      out.MaybeFlush();
      return max_depth == 0 || depth < max_depth;
    });
  }
}

void CallTree::WriteFolded(const NameTable& names, Output& out) const {
  Tree merged = Merged();
  merged.Link([](const TreeNode& a, const TreeNode& b) { return a.index < b.index; });
  // The path of the node being visited; ends[d] is where the path of its ancestor at depth
  // d ends (the walk visits a parent before its children, so that ancestor is the last
  // node seen at depth d).
  std::string path;
  std::vector<std::size_t> ends(1, 0);
  std::string name;
  merged.Walk(0, [&](std::uint32_t id, int depth) {
    const TreeNode& n = merged.node(id);
    const auto d = static_cast<std::size_t>(depth);
    path.resize(ends[d - 1]);
    if (d > 1) path += ';';
    name.clear();
    AppendPlainText(name, names.Display(n.index));
    // ';' separates frames in this format: a name that holds one must not split in two.
    std::replace(name.begin(), name.end(), ';', ':');
    path += name;
    ends.resize(d + 1);
    ends[d] = path.size();
    if (n.self > 0) {
      out.Write(path);
      out.Write(' ');
      out.WriteUnsigned(n.self);
      out.Write('\n');
    }
    return true;
  });
}

}  // namespace hookreport
