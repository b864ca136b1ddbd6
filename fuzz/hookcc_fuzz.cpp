// Any bytes: the view keeps the length and every line break, with or without the heads
// normalised, its classes (derived from the text's, as are those of the text spaced
// before its returns) are what classifying it gives, and the definitions found in it lie
// in it in order; read as an expanded text, every offset lies in a stretch of its line
// markers or before the first;
// hookgen's real output of the view lines up with the view whatever the text (unless the
// text names what hookgen inserts), the per-function check terminates, and putting
// hookgen's texts back at the insertions' offsets gives its output again; the checker
// accepts a text as its own uninstrumented output, and on any pair of texts terminates
// without a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/check.h"
#include "text/expanded.h"
#include "text/functions.h"
#include "text/insertions.h"
#include "text/lexer.h"
#include "text/returns.h"
#include "text/run_hookgen.h"
#include "text/view.h"

namespace {

// Whether `derived` (the view's classes, from the text's) is what classifying `view` gives.
// The one difference allowed: a '#' that a comment over a line end put after code on its
// line (no directive to the compiler) stands first on its line once the comment is blank,
// and reads as a directive there, through its continuation lines.
bool SameClasses(std::string_view view, const std::vector<uint8_t>& derived) {
  const std::vector<uint8_t> again = hookcc::Classify(view);
  bool pseudo = false;  // the line is such a directive
  for (size_t line = 0; line < view.size();) {
    size_t end = view.find('\n', line);
    end = end == std::string_view::npos ? view.size() : end + 1;
    size_t q = line;
    while (q < end && hookcc::IsHorizontalBlank(view[q])) ++q;
    if (!pseudo) {
      pseudo = q < end && view[q] == '#' && (again[q] & hookcc::kDirective) &&
               !(derived[q] & hookcc::kDirective);
    }
    if (!pseudo && !std::equal(again.begin() + static_cast<std::ptrdiff_t>(line),
                               again.begin() + static_cast<std::ptrdiff_t>(end),
                               derived.begin() + static_cast<std::ptrdiff_t>(line))) {
      return false;
    }
    // A directive goes on over a splice.
    pseudo = pseudo && end >= 2 && view[end - 1] == '\n' && (again[end - 1] & hookcc::kSplice);
    line = end;
  }
  return true;
}

bool SameLines(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == '\n') != (b[i] == '\n')) return false;
  }
  return true;
}

// The text hookgen itself wrote for `x`.
std::string HookgenText(const hookcc::Insertion& x) {
  switch (x.kind) {
    case hookcc::Kind::kEntry:
      return std::string(inserted::kEntryOpen) + std::string(x.name) +
             std::string(inserted::kEntryClose);
    case hookcc::Kind::kExit:
      return std::string(inserted::kExitCall);
    case hookcc::Kind::kReturnOpen:
      return std::string(inserted::kReturnOpen);
    case hookcc::Kind::kReturnClose:
      return (x.own_semicolon ? ";" : "") + std::string(inserted::kReturnClose);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint8_t> cls = hookcc::Classify(text);
  const std::vector<hookcc::Branch> branches = hookcc::FindBranches(text, cls);
  std::vector<bool> compiled(branches.size());
  for (size_t i = 0; i < compiled.size(); ++i) compiled[i] = (i * 7 + size) % 3 != 0;
  std::vector<uint8_t> view_cls;
  std::string view = hookcc::MakeView(text, cls, branches, compiled, &view_cls);
  if (!SameLines(view, text)) abort();
  // The view's classes, derived from the text's, are what classifying the view gives.
  if (!SameClasses(view, view_cls)) abort();
  const std::vector<hookcc::Function> functions = hookcc::FindFunctions(view, view_cls);
  size_t last = 0;
  for (const hookcc::Function& f : functions) {
    if (f.open < last || f.open >= view.size() || view[f.open] != '{') abort();
    if (f.close != std::string::npos && (f.close <= f.open || view[f.close] != '}')) abort();
    last = f.open + 1;
  }
  hookcc::NormaliseHeads(functions, &view, &view_cls);
  if (!SameLines(view, text)) abort();
  if (!SameClasses(view, view_cls)) abort();
  const hookcc::Expansion e =
      hookcc::ReadExpansion(text, cls, "a.c", [](const std::string&) { return true; });
  for (size_t p = 0; p < text.size(); p += 1 + p / 4) {
    const int s = e.StretchAt(p);
    if (s >= static_cast<int>(e.stretches.size()) || (s >= 0 && e.stretches[s].begin > p)) abort();
    if (e.LineAt(p) < 0 && s < 0) abort();
  }
  if (e.prologue > text.size()) abort();
  std::vector<uint8_t> spaced_cls;
  const std::string spaced = hookcc::BlankBeforeReturns(text, cls, &spaced_cls);
  if (spaced_cls != hookcc::Classify(spaced)) abort();

  const hookcc::CheckResult same =
      hookcc::CheckInstrumented(text, std::string(hookcc::kPrologue) + std::string(text));
  // Refused only when the text itself holds what hookgen inserts (in code: the reserved
  // names; in a literal: text the checker then reads as an insertion).
  const bool names_inserted = text.find(inserted::kEnterFunction) != std::string_view::npos ||
                              text.find(inserted::kExitFunction) != std::string_view::npos ||
                              text.find(inserted::kLocal) != std::string_view::npos;
  if (!same.ok && !names_inserted) abort();
  if (same.ok && same.bodies != 0) abort();

  // Running the hookgen program costs a process start, so only one input in eight (chosen
  // by its bytes, so a crash reproduces) takes that path; the rest stay in-process.
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  if (h % 8 == 0 && view.find(inserted::kEnterFunction) == std::string::npos &&
      view.find(inserted::kExitFunction) == std::string::npos) {
    const std::string output = hookcc::RunHookgen(view);
    std::vector<hookcc::Insertion> ins;
    size_t bad = 0;
    if (!hookcc::Align(view, output, &ins, &bad)) abort();
    hookcc::Tie(functions, &ins);
    (void)hookcc::CheckFunctions(text, cls, view, view_cls, functions, &ins);
    // Align inverts hookgen: hookgen's own texts put back at the offsets give its output.
    // (What hookcc compiles differs in the entry's form and name; Apply with nothing kept
    // gives the view back.)
    std::string rebuilt(inserted::kPrologue);
    size_t at = 0;
    for (const hookcc::Insertion& x : ins) {
      rebuilt.append(view, at, x.pos - at);
      at = x.pos;
      rebuilt += HookgenText(x);
    }
    rebuilt.append(view, at, std::string::npos);
    if (rebuilt != output) abort();
    const auto none = [](const hookcc::Insertion&) { return false; };
    if (hookcc::Apply(view, ins, functions, none) != std::string(inserted::kPrologue) + view)
      abort();
  }

  // Split the input in two: a text and something claimed to be hookgen's output of it.
  const size_t half = size / 2;
  const std::string claimed = std::string(hookcc::kPrologue) + std::string(text.substr(half));
  (void)hookcc::CheckInstrumented(text.substr(0, half), claimed);
  return 0;
}
