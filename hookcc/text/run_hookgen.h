// For tests and the fuzz target: hookgen's output for a text, from the hookgen program
// itself (HOOKGEN_PATH, set by the build), run the way hookcc runs it.
#ifndef HOOKCC_TEXT_RUN_HOOKGEN_H_
#define HOOKCC_TEXT_RUN_HOOKGEN_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/process.h"

namespace hookcc {

// Returns hookgen's standard output for `text`; aborts if hookgen cannot be run or fails,
// since every caller needs the real output to check anything.
inline std::string RunHookgen(std::string_view text) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  if (in == nullptr || out == nullptr) std::abort();
  if (std::fwrite(text.data(), 1, text.size(), in) != text.size() || std::fflush(in) != 0)
    std::abort();
  std::rewind(in);
  const RunResult r = RunProgram({HOOKGEN_PATH}, fileno(in), fileno(out));
  if (r.spawn_errno != 0 || r.status != 0) std::abort();
  std::string result;
  std::rewind(out);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) result.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  return result;
}

}  // namespace hookcc

#endif  // HOOKCC_TEXT_RUN_HOOKGEN_H_
