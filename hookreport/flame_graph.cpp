#include "flame_graph.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "escape.h"

namespace hookreport {

namespace {

constexpr double kWidth = 1200;
constexpr double kPad = 10;    // left and right margin
constexpr double kFrame = 16;  // frame height
constexpr double kTop = 40;    // title and reset button
constexpr double kBottom = 10;
constexpr double kMinWidth = 0.1;  // narrower frames are not drawn
constexpr double kCharWidth = 7;   // at font-size 12 in a sans-serif font, roughly

// The viewer: zooms to a clicked frame and back. Frames carry their unzoomed x and width in
// data-x and data-w, their depth in data-d and their name in the first text of <title>.
constexpr char kScript[] = R"JS(
var frames = document.querySelectorAll('g.f');
function label(g, w) {
  var t = g.querySelector('text'), s = g.getAttribute('data-n');
  var fit = Math.floor((w - 6) / 7);
  if (fit < 3) { t.textContent = ''; return; }
  t.textContent = s.length <= fit ? s : s.substring(0, fit - 2) + '..';
}
function show(x0, w0, d0) {
  var scale = 1180 / w0;
  frames.forEach(function (g) {
    var r = g.querySelector('rect'), t = g.querySelector('text');
    var x = +g.getAttribute('data-x'), w = +g.getAttribute('data-w');
    var d = +g.getAttribute('data-d');
    var inside = x >= x0 - 1e-6 && x + w <= x0 + w0 + 1e-6;
    var around = x <= x0 + 1e-6 && x + w >= x0 + w0 - 1e-6 && d < d0;
    if (!inside && !around) { g.style.display = 'none'; return; }
    g.style.display = '';
    var nx = around ? 10 : 10 + (x - x0) * scale, nw = around ? 1180 : w * scale;
    r.setAttribute('x', nx); r.setAttribute('width', nw);
    t.setAttribute('x', nx + 3);
    label(g, nw);
  });
}
frames.forEach(function (g) {
  g.addEventListener('click', function (e) {
    e.stopPropagation();
    show(+g.getAttribute('data-x'), +g.getAttribute('data-w'), +g.getAttribute('data-d'));
  });
});
function reset() { show(10, 1180, 0); }
document.getElementById('reset').addEventListener('click', function (e) {
  e.stopPropagation(); reset();
});
document.documentElement.addEventListener('click', reset);
)JS";

// The first `fit` bytes of s, not cutting a UTF-8 sequence.
std::string_view Prefix(std::string_view s, std::size_t fit) {
  if (s.size() <= fit) return s;
  while (fit > 0 && (static_cast<unsigned char>(s[fit]) & 0xC0) == 0x80) --fit;
  return s.substr(0, fit);
}

}  // namespace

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

void WriteFlameGraph(Tree& tree, const NameTable& names, Output& out) {
  tree.Link([&](const TreeNode& a, const TreeNode& b) {
    const std::string na = names.Display(a.index), nb = names.Display(b.index);
    if (na != nb) return na < nb;
    return a.index < b.index;
  });
  std::uint64_t grand = 0;
  for (auto c = tree.node(0).first_child; c != TreeNode::kNoNode; c = tree.node(c).next_sibling) {
    grand += tree.node(c).total;
  }
  const double scale = grand ? (kWidth - 2 * kPad) / static_cast<double>(grand) : 0;
  // The depth of the deepest frame that is drawn fixes the picture's height.
  int depth = 0;
  tree.Walk(0, [&](std::uint32_t id, int d) {
    if (static_cast<double>(tree.node(id).total) * scale < kMinWidth) return false;
    depth = std::max(depth, d);
    return true;
  });
  const double height = kTop + kFrame * depth + kBottom;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"1200\" "
                "height=\"%.0f\" viewBox=\"0 0 1200 %.0f\" font-family=\"sans-serif\" "
                "font-size=\"12\">\n"
                "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"%.0f\" fill=\"#f8f8f0\"/>\n"
                "<text x=\"600\" y=\"20\" text-anchor=\"middle\" font-size=\"16\">Flame graph"
                " (%llu ms)</text>\n"
                "<text id=\"reset\" x=\"10\" y=\"20\" cursor=\"pointer\">Reset zoom</text>\n",
                height, height, height, static_cast<unsigned long long>(grand));
  out.Write(buf);
  // x of the next frame at each depth: a node starts where its parent started plus the
  // widths of the siblings drawn before it.
  std::vector<double> next_x(2, kPad);  // by depth
  std::string text;
  tree.Walk(0, [&](std::uint32_t id, int d) {
    const TreeNode& n = tree.node(id);
    const double w = static_cast<double>(n.total) * scale;
    const auto ud = static_cast<std::size_t>(d);
    if (next_x.size() <= ud + 1) next_x.resize(ud + 2, kPad);
    const double x = next_x[ud];
    next_x[ud] = x + w;
    if (w < kMinWidth) return false;
    next_x[ud + 1] = x;  // the first child starts where this frame starts
    const double y = height - kBottom - kFrame * d;
    const std::string name = names.Display(n.index);
    const double pct =
        grand ? 100.0 * static_cast<double>(n.total) / static_cast<double>(grand) : 0;
    text.clear();
    AppendXmlText(text, name);
    std::snprintf(buf, sizeof buf,
                  "<g class=\"f\" data-x=\"%.3f\" data-w=\"%.3f\" data-d=\"%d\" data-n=\"", x, w,
                  d);
    out.Write(buf);
    out.Write(text);
    out.Write("\"><title>");
    out.Write(text);
    std::snprintf(buf, sizeof buf, " (%llu ms, %.2f%%)</title>",
                  static_cast<unsigned long long>(n.total), pct);
    out.Write(buf);
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%.3f\" y=\"%.0f\" width=\"%.3f\" height=\"%.0f\" fill=\"%s\" "
                  "rx=\"2\"/><text x=\"%.3f\" y=\"%.0f\">",
                  x, y, w, kFrame - 1, FrameColour(name).c_str(), x + 3, y + 11);
    out.Write(buf);
    const auto fit = static_cast<std::size_t>(std::max(0.0, (w - 6) / kCharWidth));
    if (fit >= 3) {
      text.clear();
      if (name.size() <= fit) {
        AppendXmlText(text, name);
      } else {
        AppendXmlText(text, Prefix(name, fit - 2));
        text += "..";
      }
      out.Write(text);
    }
    out.Write("</text></g>\n");
    return true;
  });
  out.Write("<script type=\"text/ecmascript\"><![CDATA[");
  out.Write(kScript);
  out.Write("]]></script>\n</svg>\n");
}

}  // namespace hookreport
