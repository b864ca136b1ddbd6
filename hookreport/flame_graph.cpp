/*
 * Draws a call tree as one SVG picture with its own script for zooming and searching.
 * WriteFlameGraph first orders the siblings and fills in totals for the grey frames, then walks
 * the tree twice: once to find the height, once to emit frames through FrameWriter. Widths are
 * proportional to total time, and each frame carries its unzoomed figures in data attributes,
 * which the script reads back. ByProcess puts a process level above the threads, the shape the
 * drawing expects when the heading counts processes.
 */
#include "flame_graph.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "escape.h"
#include "grouped.h"
#include "summary.h"

namespace hookreport {

namespace {

// kScript repeats some of these as plain numbers: 1200, 10 for the margin, 1180 for the width less
// both margins, and 7 for a character. A change here needs the same change there.
constexpr double kWidth = 1200;
constexpr double kPad = 10;                   // left and right margin
constexpr double kFrame = 16;                 // frame height
constexpr double kTop = 70;                   // heading, buttons, zoom path
constexpr double kBottom = 26;                // info line
constexpr double kMinWidth = 0.1;             // narrower frames are not drawn
constexpr double kCharWidth = 7;              // at font-size 12 in a sans-serif font, roughly
constexpr char kGrey[] = "rgb(215,215,205)";  // `all` and the threads

// The class names must match those written by FrameWriter and in the heading of WriteFlameGraph.
constexpr char kStyle[] = R"CSS(
.f { cursor: pointer; }
.f:hover rect { stroke: #000; stroke-width: 0.5; }
.button { cursor: pointer; fill: #1a4f9c; }
.button:hover { text-decoration: underline; }
)CSS";

// The viewer. Frames carry their unzoomed x and width in data-x and data-w, their depth
// in data-d (1 for `all`), their name in data-n, their total and self ms, calls and share
// in data-t, data-s, data-c and data-p (`all` and the threads have no self ms or calls).
constexpr char kScript[] = R"JS(
var svg = document.documentElement;
var H = svg.viewBox.baseVal.height;
var frames = Array.prototype.slice.call(document.querySelectorAll('g.f'));
var fills = frames.map(function (g) { return g.querySelector('rect').getAttribute('fill'); });
var details = document.getElementById('details');
var unzoom = document.getElementById('unzoom');
var searchButton = document.getElementById('search');
var matched = document.getElementById('matched');
var zoomPath = document.getElementById('zoom-path');
var searching = false;
function fit() {
  var w = svg.getBoundingClientRect().width;
  if (w > 0) svg.setAttribute('height', Math.round(w * H / 1200));
}
window.addEventListener('resize', fit);
fit();
function label(g, w) {
  var t = g.querySelector('text'), s = g.getAttribute('data-n');
  var fit = Math.floor((w - 6) / 7);
  if (fit < 3) { t.textContent = ''; return; }
  t.textContent = s.length <= fit ? s : s.substring(0, fit - 2) + '..';
}
function info(g) {
  var s = g.getAttribute('data-n') + ': ' + g.getAttribute('data-t') + ' ms';
  if (g.hasAttribute('data-c')) {
    var c = g.getAttribute('data-c');
    s += ', self ' + g.getAttribute('data-s') + ' ms, ' + c + (c === '1' ? ' call' : ' calls');
  }
  return s + ', ' + g.getAttribute('data-p') + '%';
}
function show(x0, w0, d0) {
  var scale = 1180 / w0, path = [];
  frames.forEach(function (g) {
    var r = g.querySelector('rect'), t = g.querySelector('text');
    var x = +g.getAttribute('data-x'), w = +g.getAttribute('data-w');
    var d = +g.getAttribute('data-d');
    var inside = x >= x0 - 1e-6 && x + w <= x0 + w0 + 1e-6;
    var around = x <= x0 + 1e-6 && x + w >= x0 + w0 - 1e-6 && d < d0;
    if (!inside && !around) { g.style.display = 'none'; return; }
    g.style.display = '';
    g.style.opacity = around ? '0.5' : '';
    if (around) path[d] = g.getAttribute('data-n');
    var nx = around ? 10 : 10 + (x - x0) * scale, nw = around ? 1180 : w * scale;
    r.setAttribute('x', nx); r.setAttribute('width', nw);
    t.setAttribute('x', nx + 3);
    label(g, nw);
  });
  return path;
}
function zoom(g) {
  var d = +g.getAttribute('data-d');
  var path = show(+g.getAttribute('data-x'), +g.getAttribute('data-w'), d);
  path[d] = g.getAttribute('data-n');
  zoomPath.textContent = 'Zoom: ' + path.filter(function (n) { return n; }).join(' \u203a ');
  unzoom.style.display = '';
}
function reset() {
  show(10, 1180, 0);
  zoomPath.textContent = '';
  unzoom.style.display = 'none';
}
function search(term) {
  var re;
  try { re = new RegExp(term); } catch (e) { matched.textContent = 'Not a pattern: ' + term; return; }
  var spans = [];
  frames.forEach(function (g, i) {
    var hit = re.test(g.getAttribute('data-n'));
    g.querySelector('rect').setAttribute('fill', hit ? 'rgb(230,0,230)' : fills[i]);
    if (hit) spans.push([+g.getAttribute('data-x'), +g.getAttribute('data-w')]);
  });
  // The time covered: a match inside another match is not counted twice.
  spans.sort(function (a, b) { return a[0] - b[0] || b[1] - a[1]; });
  var covered = 0, end = -Infinity;
  spans.forEach(function (s) {
    var from = Math.max(s[0], end), to = s[0] + s[1];
    if (to > from) { covered += to - from; end = to; }
  });
  matched.textContent = 'Matched: ' + (100 * covered / 1180).toFixed(2) + '%';
  searchButton.textContent = 'Reset search';
  searching = true;
}
function resetSearch() {
  frames.forEach(function (g, i) { g.querySelector('rect').setAttribute('fill', fills[i]); });
  matched.textContent = '';
  searchButton.textContent = 'Search';
  searching = false;
}
function askSearch() {
  var term = window.prompt('Search for a function (a regular expression)', '');
  if (term) search(term);
}
searchButton.addEventListener('click', function (e) {
  e.stopPropagation();
  if (searching) resetSearch(); else askSearch();
});
unzoom.addEventListener('click', function (e) { e.stopPropagation(); reset(); });
svg.addEventListener('click', reset);
window.addEventListener('keydown', function (e) {
  if (e.keyCode === 114 || ((e.ctrlKey || e.metaKey) && e.keyCode === 70)) {
    e.preventDefault();
    askSearch();
  }
});
frames.forEach(function (g) {
  g.addEventListener('mouseover', function () { details.textContent = info(g); });
  g.addEventListener('mouseout', function () { details.textContent = ''; });
  g.addEventListener('click', function (e) { e.stopPropagation(); zoom(g); });
});
)JS";

// The first `fit` bytes of s, not cutting a UTF-8 sequence.
std::string_view Prefix(std::string_view s, std::size_t fit) {
  // Past this test s[fit] exists. If it is a continuation byte, the cut would split a character,
  // so fit moves back to the lead byte: for bytes 61 C3 A9 and fit 2, it drops to 1 and only the
  // first byte is kept.
  if (s.size() <= fit) return s;
  while (fit > 0 && (static_cast<unsigned char>(s[fit]) & 0xC0) == 0x80) --fit;
  return s.substr(0, fit);
}

// "5 threads, 1.68 s wall, 7,626 ms in calls summed over threads"
std::string Subheading(const FlameGraphHeading& h, std::uint64_t grand) {
  std::string s;
  if (h.processes) s = Grouped(h.processes) + (h.processes == 1 ? " process, " : " processes, ");
  s += Grouped(h.threads) + (h.threads == 1 ? " thread, " : " threads, ") + FormatSpan(h.wall) +
       " wall, " + Grouped(grand) + " ms in calls";
  if (h.threads > 1)
    s += h.merged ? " summed over threads, threads merged" : " summed over threads";
  return s;
}

// Writes frames as SVG groups, placed from the bottom of the picture up. It holds a reference to
// the output, and text_ is a scratch buffer reused from frame to frame.
class FrameWriter {
 public:
  FrameWriter(Output& out, double height, std::uint64_t grand)
      : out_(out), height_(height), grand_(grand) {}

  // One frame at drawn depth d (1 = `all`); self and calls only for a function's frame.
  void Write(double x, double w, int d, std::string_view name, std::uint64_t total,
             const std::uint64_t* self, const std::uint64_t* calls, const std::string& fill) {
    // SVG's y grows downwards, so a deeper frame gets a smaller y. In a picture 160 high, `all` (d
    // = 1) is at 160 - 26 - 16 = 118 and d = 4 is at 70, just below the heading area.
    const double y = height_ - kBottom - kFrame * d;
    const double pct =
        grand_ ? 100.0 * static_cast<double>(total) / static_cast<double>(grand_) : 100.0;
    text_.clear();
    AppendXmlText(text_, name);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<g class=\"f\" data-x=\"%.3f\" data-w=\"%.3f\" data-d=\"%d\" data-t=\"%llu\" "
                  "data-p=\"%.2f\"",
                  x, w, d, static_cast<unsigned long long>(total), pct);
    out_.Write(buf);
    // Grey frames pass null here; without data-c the script's info() leaves out self time and
    // calls.
    if (self && calls) {
      std::snprintf(buf, sizeof buf, " data-s=\"%llu\" data-c=\"%llu\"",
                    static_cast<unsigned long long>(*self),
                    static_cast<unsigned long long>(*calls));
      out_.Write(buf);
    }
    out_.Write(" data-n=\"");
    out_.Write(text_);
    out_.Write("\"><title>");
    out_.Write(text_);
    std::snprintf(buf, sizeof buf, " (%llu ms, %.2f%%)</title>",
                  static_cast<unsigned long long>(total), pct);
    out_.Write(buf);
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%.3f\" y=\"%.0f\" width=\"%.3f\" height=\"%.0f\" fill=\"%s\" "
                  "rx=\"2\"/><text x=\"%.3f\" y=\"%.0f\">",
                  x, y, w, kFrame - 1, fill.c_str(), x + 3, y + 11);
    out_.Write(buf);
    // A frame 48 wide has room for (48 - 6) / 7 = 6 characters: a name of 6 bytes is written
    // whole, a longer one as 4 bytes and "..". The max keeps a negative value out of the cast to
    // an unsigned type. The text element is written even when empty, because the script's label()
    // fills it on zoom.
    const auto fit = static_cast<std::size_t>(std::max(0.0, (w - 6) / kCharWidth));
    if (fit >= 3) {
      text_.clear();
      if (name.size() <= fit) {
        AppendXmlText(text_, name);
      } else {
        // The raw name is cut first and escaped after, since cutting escaped text could split an
        // entity such as &amp;.
        AppendXmlText(text_, Prefix(name, fit - 2));
        text_ += "..";
      }
      out_.Write(text_);
    }
    out_.Write("</text></g>\n");
  }

 private:
  Output& out_;
  double height_;
  std::uint64_t grand_;
  std::string text_;
};

}  // namespace

// Hashes the name, so a function has the same colour wherever it appears. One byte of the hash
// goes to each channel, giving red 205 to 255, green 0 to 230 and blue 0 to 55: a low byte of 197
// makes red 205 + 197 % 51 = 249.
std::string FrameColour(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  const unsigned r = 205 + (h & 0xFF) % 51;
  const unsigned g = (h >> 8 & 0xFF) % 231;
  const unsigned b = (h >> 16 & 0xFF) % 56;
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb(%u,%u,%u)", r, g, b);
  return buf;
}

// Copies the tree with one more level on top: process, thread, calls. The process number comes
// from the thread's lane in the timeline, or is 0 when there is no lane.
Tree ByProcess(const Tree& by_thread, const Timeline& timeline) {
  Tree out;
  // Maps a node's id in by_thread to its id in `out`; the root, 0, maps to itself.
  std::vector<std::uint32_t> map(by_thread.size(), 0);  // parents come before children
  for (std::uint32_t id = 1; id < by_thread.size(); ++id) {
    const TreeNode& n = by_thread.node(id);
    std::uint32_t parent = map[n.parent];
    if (n.parent == 0) {
      const ThreadTimes* t = timeline.lane(n.index);
      parent = out.Child(0, t ? t->trace : 0);
    }
    const std::uint32_t m = out.Child(parent, n.index);
    map[id] = m;
    TreeNode& o = out.node(m);
    o.calls += n.calls;
    o.self += n.self;
    o.total += n.total;
    // For an outermost call `parent` is its thread's node, which gets the call's total here.
    // WriteFlameGraph only sums one level below the root, so without this the threads would lack
    // the time of their calls.
    if (n.parent != 0 && by_thread.node(n.parent).parent == 0) out.node(parent).total += n.total;
  }
  return out;
}

// Changes the tree it is given: the children are relinked in drawing order and the totals of the
// top-level thread or process nodes are overwritten.
void WriteFlameGraph(Tree& tree, const NameTable& names, const Timeline& timeline,
                     const FlameGraphHeading& heading, Output& out) {
  const bool by_thread = !heading.merged;
  const bool by_process = by_thread && heading.processes > 0;
  // The frames that stand for a process or a thread rather than a call.
  const auto is_process = [&](const TreeNode& n) { return by_process && n.parent == 0; };
  const auto is_thread = [&](const TreeNode& n) {
    if (!by_thread) return false;
    // With processes, a thread is a node whose parent hangs directly under the root; without them,
    // it hangs there itself.
    return by_process ? n.parent != 0 && tree.node(n.parent).parent == 0 : n.parent == 0;
  };
  tree.Link([&](const TreeNode& a, const TreeNode& b) {
    // Siblings are of one kind, so testing `a` is enough.
    if (is_process(a) || is_thread(a)) return a.index < b.index;  // by number
    const std::string na = names.Display(a.index), nb = names.Display(b.index);
    if (na != nb) return na < nb;
    return a.index < b.index;
  });
  // A thread's frame spans its outermost calls.
  if (by_thread) {
    // When processes are drawn, these top nodes are processes and their children are the threads
    // whose totals ByProcess has filled in. This must come before `grand` is summed from the same
    // nodes.
    for (auto t = tree.node(0).first_child; t != TreeNode::kNoNode; t = tree.node(t).next_sibling) {
      std::uint64_t total = 0;
      for (auto c = tree.node(t).first_child; c != TreeNode::kNoNode;
           c = tree.node(c).next_sibling) {
        total += tree.node(c).total;
      }
      tree.node(t).total = total;
    }
  }
  std::uint64_t grand = 0;
  for (auto c = tree.node(0).first_child; c != TreeNode::kNoNode; c = tree.node(c).next_sibling) {
    grand += tree.node(c).total;
  }
  // Pixels per millisecond: a grand total of 23600 ms gives 1180 / 23600 = 0.05, so a 1 ms frame
  // is too narrow to draw and a 2 ms frame just reaches kMinWidth. With no time at all the scale
  // is 0 and only `all` is drawn.
  const double scale = grand ? (kWidth - 2 * kPad) / static_cast<double>(grand) : 0;
  // The depth of the deepest frame that is drawn fixes the picture's height; `all` is one
  // more level.
  int depth = 0;
  tree.Walk(0, [&](std::uint32_t id, int d) {
    if (static_cast<double>(tree.node(id).total) * scale < kMinWidth) return false;
    depth = std::max(depth, d);
    return true;
  });
  // For a depth of 3 this is 70 + 16 * 4 + 26 = 160.
  const double height = kTop + kFrame * (depth + 1) + kBottom;
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"100%\" height=\"";
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%.0f\" viewBox=\"0 0 1200 %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<style type=\"text/css\"><![CDATA[",
                height, height);
  head += buf;
  head += kStyle;
  std::snprintf(buf, sizeof buf,
                "]]></style>\n"
                "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"%.0f\" fill=\"#f8f8f0\"/>\n"
                "<text x=\"600\" y=\"24\" text-anchor=\"middle\" font-size=\"17\">",
                height);
  head += buf;
  // The title goes through the escaper and straight into `head`, so neither markup in it nor its
  // length matters to the fixed buffer.
  AppendXmlText(head, heading.title.empty() ? "Flame graph" : "Flame graph: " + heading.title);
  head +=
      "</text>\n<text id=\"subheading\" x=\"600\" y=\"44\" text-anchor=\"middle\" fill=\"#555\">";
  AppendXmlText(head, Subheading(heading, grand));
  // The script finds these elements by id, so the ids must stay the same in both places.
  head +=
      "</text>\n"
      "<text id=\"unzoom\" class=\"button\" x=\"10\" y=\"24\" style=\"display:none\">Reset "
      "zoom</text>\n"
      "<text id=\"search\" class=\"button\" x=\"1190\" y=\"24\" text-anchor=\"end\">Search</text>\n"
      "<text id=\"zoom-path\" x=\"10\" y=\"62\" fill=\"#555\"></text>\n";
  std::snprintf(buf, sizeof buf,
                "<text id=\"details\" x=\"10\" y=\"%.0f\"></text>\n"
                "<text id=\"matched\" x=\"1190\" y=\"%.0f\" text-anchor=\"end\"></text>\n",
                height - 8, height - 8);
  head += buf;
  out.Write(head);

  FrameWriter frames(out, height, grand);
  frames.Write(kPad, kWidth - 2 * kPad, 1, "all", grand, nullptr, nullptr, kGrey);
  // x of the next frame at each depth: a node starts where its parent started plus the
  // widths of the siblings drawn before it.
  std::vector<double> next_x(2, kPad);  // by depth
  tree.Walk(0, [&](std::uint32_t id, int d) {
    const TreeNode& n = tree.node(id);
    const double w = static_cast<double>(n.total) * scale;
    const auto ud = static_cast<std::size_t>(d);
    // Makes room for this depth and the next, as both are written below.
    if (next_x.size() <= ud + 1) next_x.resize(ud + 2, kPad);
    const double x = next_x[ud];
    // Advanced before the width test, so a frame too narrow to draw still takes its space and
    // later siblings keep their true position. After a sibling at 10 that is 100 wide, the next
    // one starts at 110.
    next_x[ud] = x + w;
    // The same test as in the walk that found the depth; if they differed, frames could be drawn
    // above the height allowed for.
    if (w < kMinWidth) return false;
    next_x[ud + 1] = x;  // the first child starts where this frame starts
    if (is_process(n)) {
      frames.Write(x, w, d + 1, timeline.ProcessName(n.index), n.total, nullptr, nullptr, kGrey);
    } else if (is_thread(n)) {
      const ThreadTimes* t = timeline.lane(n.index);
      frames.Write(x, w, d + 1, "thread " + std::to_string(t ? t->thread : 0), n.total, nullptr,
                   nullptr, kGrey);
    } else {
      const std::string name = names.Display(n.index);
      frames.Write(x, w, d + 1, name, n.total, &n.self, &n.calls, FrameColour(name));
    }
    return true;
  });
  // The script comes last because it collects the frames as soon as it runs, so they must already
  // be in the document. CDATA lets it use '<' and '&' unescaped, provided it never contains the
  // closing "]]>".
  out.Write("<script type=\"text/ecmascript\"><![CDATA[");
  out.Write(kScript);
  out.Write("]]></script>\n</svg>\n");
}

}  // namespace hookreport
