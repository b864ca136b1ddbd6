#include <cstdio>
#include <new>

#include "cli.h"

int main(int argc, char** argv) {
  // Out of memory ends the run as any other failure does: one line, exit 2, and the
  // outputs' temporary files removed as the stack unwinds.
  try {
    return hookreport::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("hookreport: out of memory\n", stderr);
    return 2;
  }
}
