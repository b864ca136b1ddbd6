// --svg: a self-contained interactive flame graph, in the conventions of the classic
// flame-graph SVG. Every call path is one 16 px frame, callers below callees, whose width is
// its share of the time summed over threads; the bottom frame is `all`, above it one frame
// per thread ("thread N"), or for several processes one frame per process (its name) with
// its threads above it, or, with the threads merged, the functions that the threads called
// first. Each frame has a <title> tooltip ("name (N ms, P%)") and a colour that
// depends on its name alone.
//
// The heading gives the trace's title, its thread count and wall-clock span. The inline
// script (the file refers to nothing outside itself) shows on hover an info line at the
// bottom (name, total and self ms, calls, share); a click zooms to a frame, its callers
// shown above the heading as the zoom path and drawn faded at full width, and "Reset zoom"
// (shown only when zoomed) or a click on the background undoes it; "Search" (or Ctrl-F)
// asks for a regular expression, highlights the frames whose names match and shows the
// share of time they cover. The root <svg> has width="100%" and a viewBox, so that the
// picture follows the window's width. Frames narrower than 0.1 px of the 1200 px picture
// are left out, so the file's size is bounded by what can be seen. Not thread-safe.
#ifndef HOOKREPORT_FLAME_GRAPH_H_
#define HOOKREPORT_FLAME_GRAPH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "call_tree.h"
#include "output.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

// What the heading says about the trace.
struct FlameGraphHeading {
  std::string title;          // the trace's name; may be empty
  std::size_t processes = 0;  // with a frame per process: their number, else 0
  std::size_t threads = 0;    // threads with records
  std::uint64_t wall = 0;     // ms from the earliest to the latest record
  bool merged = false;        // the threads' paths merged (no per-thread frames)
};

// Writes the flame graph of `tree` to out and links the tree's children by name. With
// heading.merged, `tree` is a merged tree (CallTree::Merged) whose root's children are
// functions; with heading.processes, a tree by process (ByProcess); otherwise it is
// CallTree::tree(), whose root's children are the threads. `timeline` names the processes
// and threads.
void WriteFlameGraph(Tree& tree, const NameTable& names, const Timeline& timeline,
                     const FlameGraphHeading& heading, Output& out);

// CallTree::tree() with one node per trace of `timeline` between the root and the threads
// (its index the trace's number), each thread's node holding the time of its outermost
// calls.
Tree ByProcess(const Tree& by_thread, const Timeline& timeline);

// The frame colour for a name: "rgb(r,g,b)" in warm tones, the same for the same bytes.
std::string FrameColour(std::string_view name);

}  // namespace hookreport

#endif  // HOOKREPORT_FLAME_GRAPH_H_
