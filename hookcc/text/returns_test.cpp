/*
 * Checks the search for problem returns and the blank put before `return`. Check turns a marked
 * body into the arguments of CheckReturns, so a table row shows in place which returns count as
 * rewritten. The last test calls CheckReturns directly, to switch off the search for unrewritten
 * returns.
 */
#include "text/returns.h"

#include <gtest/gtest.h>

#include "text/lexer.h"

namespace hookcc {
namespace {

// `text` is one body; `@` marks where hookgen rewrote a return (the marks are removed).
ReturnProblem Check(std::string text) {
  std::vector<size_t> rewritten;
  // Marks are erased from left to right, so each offset recorded is already that of the `return`
  // in the final text, and the list comes out sorted, as the binary search in CheckReturns needs.
  // In `{ if (x) @return 1; @return 2; }` the offsets are 9 and 19.
  for (size_t p; (p = text.find('@')) != std::string::npos;) {
    rewritten.push_back(p);
    text.erase(p, 1);
  }
  return CheckReturns(text, Classify(text), text.find('{'), text.rfind('}'), rewritten);
}

TEST(Returns, EveryReturnMustBeRewritten) {
  const struct {
    const char* body;
    bool ok;
    // A part of the expected reason. The empty string is found in any text, so for rows with `ok`
    // set only the position decides.
    const char* reason;
  } cases[] = {
      {"{ @return 1; }", true, ""},
      {"{ if (x) @return 1; @return 2; }", true, ""},
      {"{ if (x);return 1; }", false, "did not rewrite"},
      {"{ switch (x) { case 1:return; } }", false, "did not rewrite"},
      {"{ s = \"return\"; c = 'r'; returned = return_x = xreturn; }", true, ""},
      {"{ /* return */ }", true, ""},
      {"{\n#define R return 1\n}", true, ""},  // in a directive: not a statement here
      {"{ __attribute__((musttail)) @return f(x); }", false, "musttail"},
      {"{ [[clang::musttail]] @return f(x); }", false, "musttail"},
      {"{ }", true, ""},
  };
  for (const auto& c : cases) {
    const ReturnProblem p = Check(c.body);
    EXPECT_EQ(p.pos == std::string_view::npos, c.ok) << c.body;
    // A std::string must not be built from a null pointer, and `reason` is null when there is no
    // problem.
    const std::string reason = p.reason ? p.reason : "";
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.body << ": " << reason;
  }
}

TEST(Returns, ABlankBeforeAReturnThatFollowsADelimiter) {
  // Only the first three rows change. The others must come back byte for byte, among them a
  // `return` at offset 0, which has no byte before it.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"if(x)return 1;return 2;", "if(x) return 1; return 2;"},
      {"case 1:return;", "case 1: return;"},
      {"{return 1;}", "{ return 1;}"},
      {"x;/* c */return;", "x;/* c */return;"},  // the view makes the comment blank
      {";returned; ;return_x; ;xreturn;", ";returned; ;return_x; ;xreturn;"},
      {"s = \";return\"; c = ';'; //;return\n", "s = \";return\"; c = ';'; //;return\n"},
      {"#define R(x) if(x)return x;\n", "#define R(x) if(x)return x;\n"},  // a directive
      {"a; return;", "a; return;"},
      {"return;", "return;"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlankBeforeReturns(c.in), c.out) << c.in;
}

TEST(Returns, OnlyMusttailWhenTheExitIsRecordedOnEveryWayOut) {
  const std::string body = "{ if (x);return 1; }";
  // The unrewritten return is tolerated with the flag off, although the list of rewritten offsets
  // is empty; the musttail below is still reported.
  EXPECT_EQ(CheckReturns(body, Classify(body), 0, body.size() - 1, {}, false).reason, nullptr);
  const std::string tail = "{ __attribute__((musttail)) return f(); }";
  EXPECT_NE(CheckReturns(tail, Classify(tail), 0, tail.size() - 1, {}, false).reason, nullptr);
}

}  // namespace
}  // namespace hookcc
