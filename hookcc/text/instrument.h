// Preparing one source for an instrumented compile: the view of its text that hookgen
// reads is made (view.h), hookgen is run on the view, its insertions are checked one
// definition at a time and put into the source's own text at the same offsets, and the
// result is written as the copy that is compiled in the source's place.
//
// Not thread-safe: it creates registered temporary files (tempfiles.h) and runs programs.
#ifndef HOOKCC_TEXT_INSTRUMENT_H_
#define HOOKCC_TEXT_INSTRUMENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "driver/args.h"
#include "driver/filter.h"
#include "driver/source.h"

namespace hookcc {

// The text compiled in place of a source whose includes the compiler expanded: `output`
// (hookgen's output of it) with hookgen's prologue and the form's definitions moved to
// `prologue` (an offset of the expanded text: the line marker of the source's first line,
// after the compiler's own definitions and the -include files).
// With `expanded_names` the definitions of names formed by macros follow (form.h); with
// `cleanup` the definitions are those of the form that puts in the entries alone.
std::string CompiledExpandedText(std::string_view output, size_t prologue,
                                 bool expanded_names = false, bool cleanup = false);

// What preparing needs to know of the command.
struct InstrumentContext {
  std::string hookgen;                   // the hookgen program
  std::string compiler;                  // the compiler, as given to hookcc
  const std::vector<std::string>* args;  // the compiler's arguments
  const CommandInfo* info;               // what they do
  const Filter* filter = nullptr;        // the functions to leave out (null: none)
};

// Has the compiler expand the source's includes (writing the depfile as it goes), makes
// the view of that text in which only the project files' code stands (the source's own
// and that of the files it includes, but for system headers and files not selected), runs
// hookgen on it, checks the insertions and writes the copy to compile (s->temp_path,
// s->instrumented, s->rewritten, the counts and the definitions left plain, each at its
// own file and line). When no definition is instrumented the source is compiled as it is;
// when nothing in it can be, or preparing fails, it stays plain with the reason
// (s->BuildPlain).
void Instrument(const InstrumentContext& cmd, Source* s);

}  // namespace hookcc

#endif  // HOOKCC_TEXT_INSTRUMENT_H_
