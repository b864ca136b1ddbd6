// Fuzzes the hookgen scanner: on any input it must end, its output less the inserted
// texts must be the input, and it must agree with the literal rendering of the rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference.h"
#include "scanner.h"
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the input block size, so that block ends fall anywhere.
  std::size_t chunk = data[0] % 8 == 0 ? SIZE_MAX : data[0] % 8;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string out;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  {
    hookgen::InStream in(input, chunk);
    hookgen::OutStream os(&out);
    os.TraceInsertions(&spans);
    hookgen::Parse(in, os);
    if (!os.Flush()) __builtin_trap();
  }
  if (!hookgen::reference::CheckInsertions(input, out, spans).empty()) __builtin_trap();
  // The reference recurses once per open level; keep it to inputs it can take.
  if (input.size() <= 4096 && out != hookgen::reference::Instrument(input)) __builtin_trap();
  return 0;
}
