// hookgen's insertions as data: read off its output of the view (the text lined up with
// its input), tied to the function definition each belongs to, and put into the real
// prepared text at the same offsets. InsertedText is the one place that says what text
// each insertion puts into the compiled copy.
//
// Pure functions: thread-safe.
#ifndef HOOKCC_TEXT_INSERTIONS_H_
#define HOOKCC_TEXT_INSERTIONS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inserted_text.h"
#include "text/functions.h"

namespace hookcc {

// The two prototypes hookgen writes before anything else.
using inserted::kPrologue;

enum class Kind { kEntry, kExit, kReturnOpen, kReturnClose };

// One inserted text, at the input offset it stands before.
struct Insertion {
  Kind kind;
  size_t pos;
  std::string_view name;       // kEntry: the name hookgen wrote (points into its output)
  bool own_semicolon = false;  // kReturnClose: hookgen also wrote the ';' (end of input)
  int function = -1;           // index of the definition it lies in (-1: none)
};

// Lines hookgen's `output` up with its `input`: every output byte is either the next
// input byte or part of an inserted text. False with *fail_pos (an input offset) when the
// output is anything else. The input must not name what hookgen inserts (checked first).
bool Align(std::string_view input, std::string_view output, std::vector<Insertion>* ins,
           size_t* fail_pos);

// Sets each insertion's `function`: the definition whose body holds its offset (from just
// after the '{' through the '}'). `functions` is in text order, as FindFunctions gives it.
void Tie(const std::vector<Function>& functions, std::vector<Insertion>* ins);

// The text that `x` puts into the compiled copy; `f` is its function (null: none).
std::string InsertedText(const Insertion& x, const Function* f);

// `text` with the prologue first and every insertion for which keep(insertion) holds at
// its offset. The result is what hookgen would have written had it seen `text` and made
// only those insertions.
template <typename Keep>
std::string Apply(std::string_view text, const std::vector<Insertion>& ins,
                  const std::vector<Function>& functions, Keep keep) {
  std::string out(kPrologue);
  out.reserve(text.size() + text.size() / 8 + kPrologue.size());
  size_t at = 0;
  for (const Insertion& x : ins) {
    if (!keep(x)) continue;
    out.append(text, at, x.pos - at);
    at = x.pos;
    out += InsertedText(x, x.function >= 0 ? &functions[x.function] : nullptr);
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace hookcc

#endif  // HOOKCC_TEXT_INSERTIONS_H_
