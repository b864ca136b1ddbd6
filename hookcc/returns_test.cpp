/*
 * Runs CheckReturns on small bodies in which '@' stands for hookgen's rewriting, and compares the
 * verdict and part of the reason.
 */
#include "returns.h"

#include <gtest/gtest.h>

#include "lexer.h"

namespace hookcc {
namespace {

// `text` is one body; `@` marks where hookgen rewrote a return (the marks are removed).
ReturnProblem Check(std::string text) {
  std::vector<size_t> rewritten;
  for (size_t p; (p = text.find('@')) != std::string::npos;) {
    // Marks are removed from left to right, so each offset already fits the final text and the
    // list is ascending. "{ if (x) @return 1; @return 2; }" gives 9 and 19.
    rewritten.push_back(p);
    text.erase(p, 1);
  }
  return CheckReturns(text, Classify(text), text.find('{'), text.rfind('}'), rewritten);
}

TEST(Returns, EveryReturnMustBeRewritten) {
  const struct {
    const char* body;
    bool ok;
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
    // The reason may be null when nothing is wrong, and a std::string cannot be built from null.
    const std::string reason = p.reason ? p.reason : "";
    // An empty expected reason is found in every string, so the good rows are judged by pos alone.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.body << ": " << reason;
  }
}

}  // namespace
}  // namespace hookcc
