// hookcc: a compiler wrapper that builds C programs instrumented for the hook recorder.
#include <cstdio>
#include <exception>

#include "driver/driver.h"
#include "driver/tempfiles.h"

int main(int argc, char** argv) {
  try {
    return hookcc::HookccMain(argc, argv);
  } catch (const std::exception& e) {
    hookcc::RemoveTemps();
    std::fprintf(stderr, "hookcc: %s\n", e.what());
    return 1;
  }
}
