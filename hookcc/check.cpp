/*
 * Lines hookgen's output up with its input and judges each inserted text by where it stands in the
 * C source. Classify marks what every input byte is, FindReservedName refuses inputs in which
 * inserted text could be mistaken for the program's own, and Align then turns the output into a
 * list of Insertions in input order. CheckInstrumented matches the braces, runs that list through
 * a small state machine for the current body, and last hands each body to CheckReturns. Align
 * depends on the reserved name check having come first.
 */
#include "check.h"

#include <unordered_map>
#include <vector>

#include "lexer.h"
#include "returns.h"

namespace hookcc {
namespace {

constexpr std::string_view kEntryHead = inserted::kEntryOpen;
constexpr std::string_view kEntryTail = inserted::kEntryClose;
constexpr std::string_view kExit = inserted::kExitCall;
constexpr std::string_view kReturnHead = inserted::kReturnOpen;
constexpr size_t kMaxName = inserted::kMaxName;

enum class Kind { kEntry, kExit, kReturnOpen, kReturnClose };

// One inserted text, at the input offset it stands before.
struct Insertion {
  Kind kind;
  // An offset into the input, never the output. For kReturnClose it is just past the matched ';',
  // which therefore stands at pos - 1 unless own_semicolon is set.
  size_t pos;
  // A view into the output text, so it must not outlive that text.
  std::string_view name;       // kEntry: the quoted name
  bool own_semicolon = false;  // kReturnClose: hookgen also wrote the ';' (end of input)
};

// The size test comes first because substr throws when `at` lies past the end.
bool StartsWith(std::string_view s, size_t at, std::string_view prefix) {
  return s.size() >= at && s.substr(at).starts_with(prefix);
}

// Bytes from 0x80 up count as identifier characters, so a UTF-8 letter next to `__x` makes it part
// of a longer name. The cast is needed because plain char may be signed.
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

CheckResult Fail(std::string_view input, size_t pos, std::string reason) {
  CheckResult r;
  r.line = LineOf(input, pos);
  r.reason = std::move(reason);
  return r;
}

// Null means plain code outside a directive. The kind is looked at before the directive flag, so a
// string inside a #define is reported as a string. Callers must rule out null before they append
// the result to a std::string.
const char* Where(uint8_t c) {
  switch (KindOf(c)) {
    case kComment:
      return "in a comment";
    case kString:
      return "in a string literal";
    case kChar:
      return "in a character literal";
    case kHeaderName:
      return "in an #include name";
    default:
      return (c & kDirective) ? "in a preprocessor directive" : nullptr;
  }
}

// Walks the output against the input. Every output byte is either the next input byte or
// part of an inserted text; the input names none of the recorder's functions (checked
// before), so an inserted text is recognised by its first bytes alone.
bool Align(std::string_view in, std::string_view out, std::vector<Insertion>* ins,
           size_t* fail_pos) {
  // i runs over the output and j over the input; j moves only when an input byte has been matched,
  // so it is the offset recorded for each insertion and for a failure.
  size_t i = kPrologue.size(), j = 0;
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
      if (end == std::string_view::npos || end - k > kMaxName) return fail();
      ins->push_back({Kind::kEntry, j, out.substr(k, end - k)});
      i = end + kEntryTail.size();
      continue;
    }
    // The keyword is looked at but not skipped: it belongs to the input and is matched byte by
    // byte in the next rounds, so pos is the offset of `return` itself.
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
    // The first ';' after the head closes the return here, even one inside a literal, because that
    // is where the '}' was inserted. Whether it really ends the statement is left to
    // CheckInstrumented.
    if (in_return && out[i] == ';') {
      bool own = false;
      if (j < in.size() && in[j] == ';') {
        ++j;
      } else if (j == in.size()) {
        // With the input used up, the ';' has no counterpart there and must be an inserted one.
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
  // Input left over means that the output lost text; in_return still set means a rewritten return
  // was never closed.
  if (j != in.size() || in_return) return fail();
  return true;
}

// Offset of the first place where the input names something hookgen inserts, or npos.
size_t FindReservedName(std::string_view in, const std::vector<uint8_t>& cls) {
  size_t first = std::string_view::npos;
  // A plain search, so these names are refused in comments, strings and longer identifiers too:
  // Align goes by bytes alone and could not tell them apart.
  for (std::string_view name : {"DbxEnterFunc", "DbxExitFunc"}) {
    first = std::min(first, in.find(name));
  }
  // `__x` counts only as a whole identifier in code, so `__xy` or a mention in a comment passes.
  // The search stops at the first of the other names, since the earliest place is reported.
  for (size_t p = in.find("__x"); p != std::string_view::npos && p < first;
       p = in.find("__x", p + 1)) {
    const bool alone =
        (p == 0 || !IsIdentChar(in[p - 1])) && (p + 3 >= in.size() || !IsIdentChar(in[p + 3]));
    if (alone && KindOf(cls[p]) == kCode) return p;
  }
  return first;
}

}  // namespace

CheckResult CheckInstrumented(std::string_view in, std::string_view out) {
  const std::vector<uint8_t> cls = Classify(in);
  if (size_t p = FindReservedName(in, cls); p != std::string_view::npos) {
    return Fail(in, p, "the file itself names DbxEnterFunc, DbxExitFunc or __x");
  }
  std::vector<Insertion> ins;
  size_t bad = 0;
  if (!Align(in, out, &ins, &bad)) {
    return Fail(in, bad, "hookgen's output does not match its input");
  }

  // Braces of code outside directives, matched as the compiler matches them.
  struct Brace {
    // How many braces are open around this one; 0 is file level. In `int f(){if(a){b();}}` the
    // brace at 7 gets depth 0 and close 19, the one at 13 depth 1 and close 18.
    int depth;
    size_t close;
  };
  std::unordered_map<size_t, Brace> opens;
  {
    std::vector<size_t> stack;
    for (size_t p = 0; p < in.size(); ++p) {
      // Compares the whole class byte rather than KindOf(), so code that carries the directive
      // flag is left out as well.
      if (cls[p] != kCode) continue;
      if (in[p] == '{') {
        opens[p] = {static_cast<int>(stack.size()), std::string_view::npos};
        stack.push_back(p);
      } else if (in[p] == '}' && !stack.empty()) {
        opens[stack.back()].close = p;
        stack.pop_back();
      }
    }
  }

  CheckResult result;
  size_t body_open = std::string_view::npos, body_close = std::string_view::npos;
  bool body_exit = true;  // the current body's closing brace got its exit call
  size_t return_open = 0;
  for (const Insertion& x : ins) {
    // A body whose closing brace lies before this insertion must have had its exit call.
    if (body_close != std::string_view::npos && body_close < x.pos && !body_exit) {
      return Fail(in, body_close, "the body's closing brace has no exit call");
    }
    switch (x.kind) {
      case Kind::kEntry: {
        // Catches an entry that comes before the current body's closing brace, which the test
        // above lets by.
        if (!body_exit) return Fail(in, body_close, "the body's closing brace has no exit call");
        if (x.pos == 0 || in[x.pos - 1] != '{') {
          return Fail(in, x.pos, "entry declaration not after a brace");
        }
        const uint8_t c = cls[x.pos - 1];
        if (const char* where = Where(c)) {
          return Fail(in, x.pos, std::string("entry declaration ") + where);
        }
        const auto open = opens.find(x.pos - 1);
        if (open == opens.end()) return Fail(in, x.pos, "entry declaration not after a brace");
        const Brace& b = open->second;
        if (b.depth != 0) return Fail(in, x.pos, "entry declaration inside a block");
        if (b.close == std::string_view::npos) {
          return Fail(in, x.pos, "function body without its closing brace");
        }
        // The name ends up between quotes. With the name `x\` the text would read `"x\"`, where
        // the backslash escapes the closing quote.
        if (x.name.find_first_of("\"\\\n") != std::string_view::npos) {
          return Fail(in, x.pos, "function name that is no plain string");
        }
        body_open = x.pos - 1;
        body_close = b.close;
        body_exit = false;
        ++result.bodies;
        break;
      }
      case Kind::kExit:
        // The exit call must stand exactly at the closing brace, and once: a second one there
        // finds body_exit already true. The position can equal the input's size, hence the bound
        // check before cls is read.
        if (x.pos != body_close || body_exit) {
          const char* where = x.pos < in.size() ? Where(cls[x.pos]) : nullptr;
          return Fail(in, x.pos,
                      where ? std::string("exit call ") + where
                            : std::string("exit call not before a body's closing brace"));
        }
        body_exit = true;
        break;
      case Kind::kReturnOpen: {
        // In range without a check, because Align went on to match `return` against the input from
        // here.
        const uint8_t c = cls[x.pos];
        if (KindOf(c) != kCode) {
          return Fail(in, x.pos, std::string("rewritten return ") + Where(c));
        }
        const bool inside =
            body_open != std::string_view::npos && body_open < x.pos && x.pos < body_close;
        // A return in a directive may stand outside any body, as in `#define R return 1;` at file
        // level.
        if (!(c & kDirective) && !inside) {
          return Fail(in, x.pos, "rewritten return outside an instrumented body");
        }
        return_open = x.pos;
        break;
      }
      case Kind::kReturnClose: {
        if (x.own_semicolon) {
          return Fail(in, return_open, "return statement runs to the end of the file");
        }
        const size_t semi = x.pos - 1;
        if (KindOf(cls[semi]) != kCode) {
          return Fail(in, semi, std::string("inserted brace after a ';' ") + Where(cls[semi]));
        }
        const uint8_t directive = cls[return_open] & kDirective;
        int parens = 0, brackets = 0, braces = 0;
        for (size_t p = return_open; p < semi; ++p) {
          if ((cls[p] & kDirective) != directive) {
            return Fail(in, return_open, "return statement spans a preprocessor directive");
          }
          // Brackets in literals and comments do not count towards the balance.
          if (KindOf(cls[p]) != kCode || (cls[p] & kSplice)) continue;
          switch (in[p]) {
            case '(':
              ++parens;
              break;
            case ')':
              --parens;
              break;
            case '[':
              ++brackets;
              break;
            case ']':
              --brackets;
              break;
            case '{':
              ++braces;
              break;
            case '}':
              --braces;
              break;
          }
          // Leaves the loop with a negative count, which the test below rejects. Without this, `a)
          // + (b` would sum to zero and look balanced.
          if (parens < 0 || brackets < 0 || braces < 0) break;
        }
        // In `return ({ int y = 1; y; });` the first ';' comes with one parenthesis and one brace
        // still open, so the inserted '}' would split the expression.
        if ((cls[semi] & kDirective) != directive || parens || brackets || braces) {
          return Fail(in, return_open, "rewritten return does not enclose one whole statement");
        }
        break;
      }
    }
  }
  // The last body has no later insertion to set off the same test in the loop.
  if (!body_exit) return Fail(in, body_close, "the body's closing brace has no exit call");
  // Every return in an instrumented body must be one that hookgen rewrote.
  std::vector<size_t> rewritten;
  for (const Insertion& x : ins) {
    if (x.kind == Kind::kReturnOpen) rewritten.push_back(x.pos);
  }
  for (const Insertion& x : ins) {
    if (x.kind != Kind::kEntry) continue;
    // The entry case has already found this brace in opens with a closing brace, so the lookup
    // adds nothing and close is a real offset.
    const ReturnProblem p = CheckReturns(in, cls, x.pos - 1, opens[x.pos - 1].close, rewritten);
    if (p.pos != std::string_view::npos) return Fail(in, p.pos, p.reason);
  }
  result.ok = true;
  return result;
}

}  // namespace hookcc
