// The traces that hookreport's operands name. One grammar for every operand (the traces
// read, and --diff's base):
//   - a trace directory: a directory that holds an event file KALVORN.DBX;
//   - a directory of traces: one that holds no event file of its own but subdirectories
//     that do (one per process, as HOOKREC_DIR=DIR/%p leaves them), taken in the order of
//     their names, numbers by their value ("9" before "10");
//   - an event file: any other file, read with the name file beside it (FILE.NMS for
//     FILE.DBX, else KALVORN.NMS in its directory); a name file (FILE.NMS) stands for the
//     event file beside it.
// A directory with neither is an error that says how to make a trace.
#ifndef HOOKREPORT_OPERANDS_H_
#define HOOKREPORT_OPERANDS_H_

#include <string>
#include <vector>

namespace hookreport {

struct TraceFiles {
  std::string events, names;
  std::string title;  // how the reports name it: its directory's name
  int pid = 0;        // the process id its directory's name gives, or 0
};

struct Operand {
  std::vector<TraceFiles> traces;
  bool processes = false;  // a directory of traces
  std::string error;       // "" or the message (without "hookreport: ")
};

// `hookrec_dir` is the recorder's HOOKREC_DIR setting as the environment gives it (null
// when unset): the message for a directory without a trace names it.
Operand ResolveOperand(const std::string& operand, const char* hookrec_dir);

// The traces of all operands; processes when they are several or any came from a
// directory of traces. Each trace's pid is the one its name gives when every trace's name
// gives a distinct one, else 1, 2, ... in order; a single trace that is not a process is
// numbered 1.
struct Traces {
  std::vector<TraceFiles> traces;
  bool processes = false;
};
void NumberProcesses(Traces& traces);

// The process id a directory's name gives: "12041", "12041.minigzip", "minigzip-12041";
// 0 when it gives none.
int PidOfName(const std::string& name);

// The name of the directory that holds `path` (a file), as the viewers show a trace:
// "run 3" for "run 3/KALVORN.DBX", the current directory's own name for "KALVORN.DBX".
std::string DirectoryTitle(const std::string& path);

}  // namespace hookreport

#endif  // HOOKREPORT_OPERANDS_H_
