// --svg: a self-contained interactive flame graph of the threads' merged call tree. The
// root <svg> is 1200 wide; every call path is one 16 px frame whose width is its share of
// the total time, with a <title> tooltip ("name (N ms, P%)") and a colour that depends on
// the name alone. A click zooms to a frame, a click on the background or "Reset zoom"
// undoes it; the script is inline, the file refers to nothing outside itself. Frames
// narrower than 0.1 px are left out, so the file's size is bounded by what can be seen.
#ifndef HOOKREPORT_FLAME_GRAPH_H_
#define HOOKREPORT_FLAME_GRAPH_H_

#include <cstdint>
#include <string>

#include "call_tree.h"
#include "output.h"
#include "trace_reader.h"

namespace hookreport {

// Writes the flame graph of `tree` (a merged tree, see CallTree::Merged) to out; Links the
// tree's children by name.
void WriteFlameGraph(Tree& tree, const NameTable& names, Output& out);

// The frame colour for a name: "rgb(r,g,b)" in warm tones, the same for the same bytes.
std::string FrameColour(std::string_view name);

}  // namespace hookreport

#endif  // HOOKREPORT_FLAME_GRAPH_H_
