// Any bytes: Prepare terminates, keeps the number of lines and is idempotent; the view
// keeps the length and the line breaks, and its definitions lie in it; the checker
// lines hookgen's real output up with its input whatever the text (unless the text names
// what hookgen inserts), accepts the text as its own uninstrumented output, and on any
// pair of texts terminates without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "functions.h"
#include "lexer.h"
#include "prepare.h"
#include "run_hookgen.h"
#include "view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = hookcc::Prepare(text);
  size_t lines_in = 0, lines_out = 0;
  for (char c : text) lines_in += c == '\n';
  for (char c : once) lines_out += c == '\n';
  if (lines_in != lines_out) abort();
  if (hookcc::Prepare(once) != once) abort();

  // The view keeps the length and every line break; the definitions found in it are in
  // order and lie inside it.
  const std::vector<uint8_t> cls = hookcc::Classify(once);
  const std::vector<hookcc::Branch> branches = hookcc::FindBranches(once, cls);
  std::vector<bool> compiled(branches.size());
  for (size_t i = 0; i < compiled.size(); ++i) compiled[i] = (i * 7 + size) % 3 != 0;
  const std::string view = hookcc::MakeView(once, cls, branches, compiled);
  if (view.size() != once.size()) abort();
  for (size_t i = 0; i < view.size(); ++i) {
    if ((view[i] == '\n') != (once[i] == '\n')) abort();
  }
  size_t last = 0;
  for (const hookcc::Function& f : hookcc::FindFunctions(view)) {
    if (f.open < last || f.open >= view.size() || view[f.open] != '{') abort();
    if (f.close != std::string::npos && (f.close <= f.open || view[f.close] != '}')) abort();
    last = f.open + 1;
  }

  const hookcc::CheckResult same =
      hookcc::CheckInstrumented(once, std::string(hookcc::kPrologue) + once);
  if (!same.ok && same.reason.find("names DbxEnterFunc") == std::string::npos) abort();
  if (same.ok && same.bodies != 0) abort();

  // Running the hookgen program costs a process start, so only one input in eight (chosen
  // by its bytes, so a crash reproduces) takes that path; the rest stay in-process.
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  if (h % 8 == 0) {
    const hookcc::CheckResult real = hookcc::CheckInstrumented(once, hookcc::RunHookgen(once));
    if (real.reason.find("does not match") != std::string::npos) abort();
  }

  // Split the input in two: a text and something claimed to be hookgen's output of it.
  const size_t half = size / 2;
  const std::string claimed = std::string(hookcc::kPrologue) + std::string(text.substr(half));
  (void)hookcc::CheckInstrumented(text.substr(0, half), claimed);
  return 0;
}
