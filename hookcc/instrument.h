// Preparing one source for an instrumented compile: its text prepared for hookgen, run
// through hookgen, checked, and written as the copy that is compiled in its place.
//
// Not thread-safe: it creates registered temporary files (tempfiles.h).
#ifndef HOOKCC_INSTRUMENT_H_
#define HOOKCC_INSTRUMENT_H_

#include <string>
#include <string_view>

#include "source.h"

namespace hookcc {

// The text compiled in place of `path`: hookgen's prologue, a definition that lets the
// entry declaration's string literal pass -Wwrite-strings, `#line 1 "PATH"`, and the
// rest of hookgen's output. `output` must start with the prologue (CheckInstrumented).
std::string CompiledText(const std::string& path, std::string_view output);

// Reads the source, prepares it, runs `hookgen` on it, checks the output and writes the
// copy to compile (s->temp_path, s->instrumented, s->bodies). On any failure the source
// stays plain with the reason (s->BuildPlain).
void Instrument(const std::string& hookgen, Source* s);

}  // namespace hookcc

#endif  // HOOKCC_INSTRUMENT_H_
