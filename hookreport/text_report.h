// Which text report a run writes (at most one: they share the text output).
#ifndef HOOKREPORT_TEXT_REPORT_H_
#define HOOKREPORT_TEXT_REPORT_H_

namespace hookreport {

// kDiff is the program's (two reports, see diff.h); a Report given it makes the flat
// profile without writing it.
enum class TextReport {
  kNone,
  kFlat,
  kTree,
  kDump,
  kFolded,
  kGraph,
  kCallers,
  kCallees,
  kDiff,
};

}  // namespace hookreport

#endif  // HOOKREPORT_TEXT_REPORT_H_
