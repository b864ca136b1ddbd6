// hookgen: instruments the C source on standard input for the hook profiler and writes it
// to standard output. It takes no options; arguments are ignored.
#include <cstdio>
#include <cstring>

#include "scanner.h"
#include "stream.h"

int main(int, char**) {
  hookgen::InStream in(0);
  hookgen::OutStream out(1, &in);  // a failed write ends the scan
  hookgen::Parse(in, out);
  bool written = out.Flush();
  if (in.error() != 0) {
    std::fprintf(stderr, "hookgen: reading standard input: %s\n", std::strerror(in.error()));
    return 1;
  }
  if (!written) {
    std::fprintf(stderr, "hookgen: writing standard output: %s\n", std::strerror(out.error()));
    return 1;
  }
  return 0;
}
