/*
 * Decides for each function whether hookgen's insertions fit the body they belong to, and gives a
 * reason where they do not. One pass over the insertions counts entries and exits, pairs the two
 * ends of every return and keeps the first fault of each function; a second pass over the
 * functions turns this into verdicts. CheckInstrumented first aligns hookgen's output with its
 * input and ties the insertions to functions, then accepts or refuses the file as a whole.
 */
#include "text/check.h"

#include <algorithm>

#include "text/lexer.h"
#include "text/returns.h"

namespace hookcc {
namespace {

// Offset of the first place where the text names something hookgen inserts, or npos.
size_t FindReservedName(std::string_view in, const std::vector<uint8_t>& cls) {
  // npos is the largest size_t, so std::min keeps the earliest real match. The two function names
  // count wherever they occur, even in a comment, a literal or a longer name.
  size_t first = std::string_view::npos;
  for (std::string_view name : {inserted::kEnterFunction, inserted::kExitFunction}) {
    first = std::min(first, in.find(name));
  }
  for (size_t p = in.find(inserted::kLocal); p != std::string_view::npos && p < first;
       p = in.find(inserted::kLocal, p + 1)) {
    // The local counts only as a whole identifier in code: __x1 or a__x does not clash with it.
    // The 3 is the length of __x.
    const bool alone =
        (p == 0 || !IsIdentChar(in[p - 1])) && (p + 3 >= in.size() || !IsIdentChar(in[p + 3]));
    if (alone && KindOf(cls[p]) == kCode) return p;
  }
  return first;
}

// The first reason why the return statement from `open` to the ';' before `close` does
// not enclose one whole statement, or null. Its brackets are counted in `view`, the text
// as the compiler sees it; its bytes are judged in the real text.
const char* ReturnFault(std::string_view view, const std::vector<uint8_t>& cls, size_t open,
                        const Insertion& close) {
  // Must come first: with a semicolon of its own, the byte before close.pos need not be the ';'
  // that is examined below.
  if (close.own_semicolon) return "a return statement that runs to the end of the file";
  if (KindOf(cls[open]) != kCode) return "a return hookgen found in a literal";
  const size_t semi = close.pos - 1;
  if (KindOf(cls[semi]) != kCode) return "a ';' in a literal of a return statement";
  int parens = 0, brackets = 0, braces = 0;
  for (size_t p = open; p < semi; ++p) {
    if (KindOf(cls[p]) != kCode || (cls[p] & (kSplice | kDirective))) continue;
    switch (view[p]) {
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
    // Stops at the first negative count, so that a later opening bracket cannot balance it again.
    // In `TRY(a > 0, return -1);` the ')' after -1 takes parens to -1.
    if (parens < 0 || brackets < 0 || braces < 0) break;
  }
  // Braces are judged before the other brackets: `return ({ int y = x % 2; y; })` is cut at its
  // first ';' with one parenthesis and one brace open, and the brace names the real cause.
  if (braces) return "a return statement that holds braces";
  // A ')' before the ';': the `return` stands in a macro call's arguments, and what hookgen
  // wrapped ends inside them.
  if (parens < 0 || brackets < 0) return "a return inside the arguments of a macro call";
  if (parens || brackets) return "a return statement whose end hookgen mistook";
  return nullptr;
}

// Why a definition that got no entry declaration was left alone by hookgen.
const char* WhyNoEntry(const Function& f) {
  // The order decides which reason is given when several apply; the last return is for a head that
  // looks ordinary.
  if (f.close == std::string::npos) return "its body has no closing brace";
  if (f.name_pos == std::string::npos) return "a head whose name hookcc cannot find";
  if (f.old_style) return "an old-style definition";
  if (f.paren_name) return "its name stands in parentheses";
  if (!f.plain_head) return "something stands between its parameter list and its body";
  return "hookgen did not take it for a function";
}

// Keeps references and views only, so everything passed in must outlive the object. The view and
// its classes are indexed with offsets of the real text, so both must have the same layout.
class Checker {
 public:
  Checker(std::string_view text, const std::vector<uint8_t>& cls, std::string_view view,
          const std::vector<uint8_t>& view_cls, const std::vector<Function>& functions,
          const std::unordered_set<std::string>* macros, bool cleanup)
      : t_(text),
        cls_(cls),
        view_(view),
        view_cls_(view_cls),
        fs_(functions),
        macros_(macros),
        cleanup_(cleanup) {}

  FileCheck Run(std::vector<Insertion>* ins) {
    FileCheck r;
    if (size_t p = FindReservedName(t_, cls_); p != std::string_view::npos) {
      r.line = LineOf(t_, p);
      r.reason = "the file itself names DbxEnterFunc, DbxExitFunc or __x";
      return r;
    }
    // From here on ok stays true: a faulty function is recorded in its own entry and does not fail
    // the file.
    r.ok = true;
    r.functions.resize(fs_.size());
    std::vector<int> entries(fs_.size(), 0), exits(fs_.size(), 0);
    std::vector<const char*> fault(fs_.size(), nullptr);
    std::vector<std::vector<size_t>> rewritten(fs_.size());
    size_t open = 0;
    int open_function = -1;
    for (Insertion& x : *ins) {
      // A closing insertion belongs to the function of the last opening one, whatever it was tied
      // to before. Without an open return it gets -1 and counts as stray. The change is written
      // back to the caller's list.
      if (x.kind == Kind::kReturnClose) x.function = open_function;
      if (x.function < 0) {
        r.stray = std::min(r.stray, x.pos);
        continue;
      }
      const Function& f = fs_[x.function];
      const char*& why = fault[x.function];
      switch (x.kind) {
        case Kind::kEntry:
          ++entries[x.function];
          // The entry has to follow the opening brace directly, so f.open + 1 is the only offset
          // accepted.
          if (x.pos != f.open + 1) {
            why = why ? why : "hookgen took another brace for the start of its body";
          }
          // The name is written between quotes in the entry declaration, where any of these
          // characters would end or change the literal.
          if (x.name.find_first_of("\"\\\n") != std::string_view::npos) {
            why = why ? why : "a name that is no plain string";
          }
          break;
        case Kind::kExit:
          ++exits[x.function];
          // The exit is inserted just before the closing brace, which is why its offset is that of
          // the brace itself.
          if (x.pos != f.close) {
            why = why ? why : "hookgen took another brace for the end of its body";
          }
          break;
        case Kind::kReturnOpen:
          open = x.pos;
          open_function = x.function;
          // CheckReturns searches this list by bisection, so the insertions have to come in
          // ascending order of position.
          rewritten[x.function].push_back(x.pos);
          break;
        case Kind::kReturnClose:
          if (const char* w = ReturnFault(view_, cls_, open, x); w && !why) why = w;
          if (x.pos > f.close && !why) why = "a return statement that runs past its body";
          open_function = -1;
          break;
      }
    }
    for (size_t i = 0; i < fs_.size(); ++i) {
      const Function& f = fs_[i];
      const char* why = fault[i];
      // A missing closing brace overrides any fault found before, while a missing entry is only
      // the reason when there was no fault.
      if (f.close == std::string::npos || (!why && entries[i] == 0)) why = WhyNoEntry(f);
      // Without the cleanup form, a return that comes out of a macro's expansion would leave the
      // body with no exit recorded.
      if (!why && !cleanup_ && UsesReturningMacro(f)) why = "a macro that returns from it";
      if (!why) {
        why = CheckReturns(view_, view_cls_, f.open, f.close, rewritten[i], !cleanup_).reason;
      }
      // Tested last, so that a more precise reason is given where there is one.
      if (!why && (entries[i] != 1 || exits[i] != 1)) why = "hookgen lost track of its braces";
      r.functions[i].instrumented = why == nullptr;
      if (why) r.functions[i].cause = why;
      r.instrumented += why == nullptr;
    }
    return r;
  }

 private:
  // Whether the body names one of the macros that hold a `return`.
  bool UsesReturningMacro(const Function& f) const {
    if (!macros_ || macros_->empty()) return false;
    std::string word;
    for (size_t p = f.open; p < f.close && p < view_.size(); ++p) {
      const bool in_word = IsIdentChar(view_[p]) && KindOf(cls_[p]) == kCode;
      if (in_word) word += view_[p];
      // The last byte before the closing brace also ends a word; otherwise a macro name directly
      // before '}' would be missed.
      if (!in_word || p + 1 == f.close) {
        if (!word.empty() && macros_->count(word)) return true;
        word.clear();
      }
    }
    return false;
  }

  std::string_view t_;
  const std::vector<uint8_t>& cls_;
  std::string_view view_;
  const std::vector<uint8_t>& view_cls_;
  const std::vector<Function>& fs_;
  const std::unordered_set<std::string>* macros_;
  bool cleanup_;  // the exit is recorded on every way out of a body
};

}  // namespace

FileCheck CheckFunctions(std::string_view text, const std::vector<uint8_t>& cls,
                         std::string_view view, const std::vector<uint8_t>& view_cls,
                         const std::vector<Function>& functions, std::vector<Insertion>* ins,
                         const std::unordered_set<std::string>* returning_macros, bool cleanup) {
  return Checker(text, cls, view, view_cls, functions, returning_macros, cleanup).Run(ins);
}

CheckResult CheckInstrumented(std::string_view input, std::string_view output) {
  CheckResult r;
  const std::vector<uint8_t> cls = Classify(input);
  const std::vector<Function> functions = FindFunctions(input, cls);
  std::vector<Insertion> ins;
  size_t bad = 0;
  if (!Align(input, output, &ins, &bad)) {
    r.line = LineOf(input, bad);
    r.reason = "hookgen's output does not match its input";
    return r;
  }
  // Has to run before CheckFunctions, which finds the function of an insertion through x.function.
  Tie(functions, &ins);
  // The input serves as its own view here, so text and classes are the same on both sides.
  const FileCheck c = CheckFunctions(input, cls, input, cls, functions, &ins);
  if (!c.ok) {
    r.line = c.line;
    r.reason = c.reason;
    return r;
  }
  for (size_t i = 0; i < functions.size(); ++i) {
    const bool touched = std::any_of(ins.begin(), ins.end(), [&](const Insertion& x) {
      return x.function == static_cast<int>(i);
    });
    // Only a function that hookgen changed can fail the file; one it left alone is simply built as
    // written and not counted in bodies.
    if (touched && !c.functions[i].instrumented) {
      r.line = functions[i].line;
      r.reason = functions[i].name + ": " + c.functions[i].cause;
      return r;
    }
  }
  // Looked at after the functions, so a fault with a function's name is reported in preference to
  // stray text.
  if (c.stray != std::string::npos) {
    r.line = LineOf(input, c.stray);
    r.reason = "hookgen inserted text outside every function";
    return r;
  }
  r.ok = true;
  r.bodies = c.instrumented;
  return r;
}

}  // namespace hookcc
