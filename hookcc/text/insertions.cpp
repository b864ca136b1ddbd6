/*
 * Recovers what hookgen added to a text by walking its output and its input side by side, and
 * turns each addition into the text that is compiled. Align records the additions at input
 * offsets, Tie then gives each the index of the body around it, and InsertedText needs that
 * definition to choose the name in an entry.
 */
#include "text/insertions.h"

#include <algorithm>

#include "text/form.h"
#include "text/names.h"

namespace hookcc {
namespace {

constexpr std::string_view kEntryHead = inserted::kEntryOpen;
constexpr std::string_view kEntryTail = inserted::kEntryClose;
constexpr std::string_view kExit = inserted::kExitCall;
constexpr std::string_view kReturnHead = inserted::kReturnOpen;

bool StartsWith(std::string_view s, size_t at, std::string_view prefix) {
  // substr throws when the offset lies past the end, so the size is tested first.
  return s.size() >= at && s.substr(at).starts_with(prefix);
}

}  // namespace

bool Align(std::string_view in, std::string_view out, std::vector<Insertion>* ins,
           size_t* fail_pos) {
  size_t i = kPrologue.size(), j = 0;
  // Set from an opening text to its `;}`. Meanwhile no other insertion is recognised, so one
  // inside a return fails as a mismatch.
  bool in_return = false;
  auto fail = [&] {
    *fail_pos = j;
    return false;
  };
  if (!out.starts_with(kPrologue)) return fail();
  while (i < out.size()) {
    if (!in_return && StartsWith(out, i, kEntryHead)) {
      const size_t k = i + kEntryHead.size();
      const size_t end = out.find(kEntryTail, k);
      if (end == std::string_view::npos || end - k > inserted::kMaxName) return fail();
      ins->push_back({Kind::kEntry, j, out.substr(k, end - k)});
      i = end + kEntryTail.size();
      continue;
    }
    // Only the opening text is skipped; the word `return` is the input's own and is matched byte
    // by byte afterwards.
    if (!in_return && StartsWith(out, i, kReturnHead) &&
        StartsWith(out, i + kReturnHead.size(), "return")) {
      ins->push_back({Kind::kReturnOpen, j, {}});
      i += kReturnHead.size();
      in_return = true;
      continue;
    }
    if (!in_return && StartsWith(out, i, kExit)) {
      ins->push_back({Kind::kExit, j, {}});
      i += kExit.size();
      continue;
    }
    if (in_return && out[i] == ';') {
      bool own = false;
      // The ';' is normally the input's and is consumed, which puts the closing brace after it.
      // Only at the end of the input can it be hookgen's own.
      if (j < in.size() && in[j] == ';') {
        ++j;
      } else if (j == in.size()) {
        own = true;
      } else {
        return fail();
      }
      if (i + 1 >= out.size() || out[i + 1] != '}') return fail();
      ins->push_back({Kind::kReturnClose, j, {}, own});
      i += 2;
      in_return = false;
      continue;
    }
    if (j < in.size() && out[i] == in[j]) {
      ++i;
      ++j;
      continue;
    }
    return fail();
  }
  // Input left over means that hookgen dropped text.
  if (j != in.size() || in_return) return fail();
  return true;
}

void Tie(const std::vector<Function>& functions, std::vector<Insertion>* ins) {
  for (Insertion& x : *ins) {
    // The last definition whose '{' lies before the offset.
    auto it = std::partition_point(functions.begin(), functions.end(),
                                   [&](const Function& f) { return f.open < x.pos; });
    x.function = -1;
    if (it == functions.begin()) continue;
    --it;
    // An exit stands right before the '}', at offset `close`, so the bound is inclusive. An
    // unclosed body has npos there and takes every later offset up to the next body.
    if (x.pos <= it->close) x.function = static_cast<int>(it - functions.begin());
  }
}

std::string InsertedText(const Insertion& x, const Function* f) {
  switch (x.kind) {
    case Kind::kEntry:
      // The function's own identifier (a long one in its short form), in the form that
      // records the exit after the return value (form.h).
      if (f && !f->name_macro.empty()) return ExpandedEntryDeclaration(f->name_macro, f->name);
      return EntryDeclaration(f && !f->name.empty() ? RecordedName(f->name) : std::string(x.name));
    case Kind::kExit:
      return std::string(kExit);
    case Kind::kReturnOpen:
      return std::string(kReturnHead);
    case Kind::kReturnClose:
      return x.own_semicolon ? ";" + std::string(inserted::kReturnClose)
                             : std::string(inserted::kReturnClose);
  }
  // Reached only by a value outside the enum, since each case returns.
  return {};
}

}  // namespace hookcc
