#include "text/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "text/lexer.h"

namespace hookcc {
namespace {

// The view; the classes it comes with must be what classifying it gives.
std::string View(std::string_view text, const std::vector<bool>& compiled = {}) {
  const std::vector<uint8_t> cls = Classify(text);
  std::vector<uint8_t> view_cls;
  std::string view = MakeView(text, cls, FindBranches(text, cls), compiled, &view_cls);
  EXPECT_EQ(view_cls, Classify(view)) << text;
  return view;
}

TEST(View, BlanksDirectivesAndNeutralisesLiterals) {
  struct Case {
    const char* text;
    const char* view;
  };
  const Case cases[] = {
      {"#define CHECK(p) if (!(p)) { return -1; }\nint f;",
       "                                         \nint f;"},
      {"#define A(x) \\\n  { x; }\nint f;", "              \n        \nint f;"},
      {"f(\"a; {b} (c)\");", "f(\"xxxxxxxxxx\");"},
      {"f(\"\\\"; \\\\\", 'x');", "f(\"\\\"xx\\\\\", 'x');"},
      {"c = ';'; d = '\\'';", "c = 'x'; d = '\\'';"},
      {"c = '\\x7b'; e = 'ab';", "c = 'x'xxx; e = 'x'x;"},
      {"s = L\"(\" u8\"}\";", "s = L\"x\" u8\"x\";"},
      {"#include <a(b).h>\n\"x\"", "                 \n\"x\""},
      // A character literal spliced or left open over a line end keeps the line end.
      {"c = '\\\nx';", "c = 'x\nxx;"},
      {"c = '\\\n", "c = 'x\n"},
      // An empty one (no compiler takes it) opens no literal that runs on.
      {"c = ''; d = ';';", "c = xx; d = 'x';"},
      // A comment or a directive over a splice is blank, the splice with it.
      {"a; // x \\\n y\nb;", "a;       \n  \nb;"},
      {"#if A \\\n || B\nx\n#endif\n", "       \n     \nx\n      \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(View(c.text), c.view) << c.text;
}

TEST(View, FindsTheBranchesOfEveryConditional) {
  const std::string text =
      "a\n#ifdef X\nb\n#elif Y\nc\n#else\nd\n#if Z\ne\n#endif\n#endif\nf\n#else\n";
  const std::vector<uint8_t> cls = Classify(text);
  const std::vector<Branch> b = FindBranches(text, cls);
  ASSERT_EQ(b.size(), 4u);
  auto body = [&](size_t i) { return text.substr(b[i].begin, b[i].end - b[i].begin); };
  EXPECT_EQ(body(0), "b\n");
  EXPECT_EQ(body(1), "c\n");
  EXPECT_EQ(body(2), "d\n#if Z\ne\n#endif\n");
  EXPECT_EQ(body(3), "e\n");
}

TEST(View, BlanksTheBranchesThatAreNotCompiled) {
  const std::string text = "#ifdef X\nif (a) {\n#else\nif (b) {\n#endif\n}\n";
  EXPECT_EQ(View(text, {false, true}), "        \n        \n     \nif (b) {\n      \n}\n");
  EXPECT_EQ(View(text, {true, false}), "        \nif (a) {\n     \n        \n      \n}\n");
}

TEST(View, KeepsLengthAndLineBreaks) {
  const std::string text =
      "#if 0\nint dead(void) { {{ }\n#endif\nint f(void) { return g(\"}\\n\"); }\n#define X \\\n "
      "1\n";
  const std::string v = View(text, {false});
  ASSERT_EQ(v.size(), text.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i] == '\n', text[i] == '\n') << i;
}

TEST(View, MarkersNameTheCompiledBranches) {
  const std::string text = "#if A\na\n#else\nb\n#endif\n#ifdef C";
  const std::vector<uint8_t> cls = Classify(text);
  const std::vector<Branch> b = FindBranches(text, cls);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(MarkedCopy(text, b),
            "#if A\nhookcc_branch_0\n#line 2\na\n#else\nhookcc_branch_1\n#line 4\nb\n#endif\n"
            "#line 6\n#ifdef C\nhookcc_branch_2\n");
  EXPECT_EQ(CompiledBranches("# 1 \"x.c\"\n\nhookcc_branch_1\nb\n", 3),
            (std::vector<bool>{false, true, false}));
  // A longer number, or a word that goes on, is no marker of these.
  EXPECT_EQ(CompiledBranches("hookcc_branch_12 hookcc_branch_0x", 3),
            (std::vector<bool>{false, false, false}));
}

// Every line of the marked copy keeps the number it has in the text: after each marker and
// after each #endif a #line says it again, following the text's own #line directives.
TEST(View, MarkedCopiesKeepTheLineNumbers) {
  struct Case {
    const char* text;
    const char* marked;
  };
  const Case cases[] = {
      {"int a;\n#if X\nint b;\n#endif\nint c;\n",
       "int a;\n#if X\nhookcc_branch_0\n#line 3\nint b;\n#endif\n#line 5\nint c;\n"},
      // A directive that goes on over a splice, a comment over two lines.
      {"#if X \\\n  && Y /* a\n b */\nint b;\n#elif Z\n#endif\n",
       "#if X \\\n  && Y /* a\n b */\nhookcc_branch_0\n#line 4\nint b;\n#elif Z\n"
       "hookcc_branch_1\n#line 6\n#endif\n"},
      // The text's own numbering, by #line or a line marker.
      {"#line 100 \"p.y\"\n#if X\nint b;\n#endif\n# 7 \"q.y\"\n#ifdef Y\n#endif\n",
       "#line 100 \"p.y\"\n#if X\nhookcc_branch_0\n#line 101\nint b;\n#endif\n#line 103\n"
       "# 7 \"q.y\"\n#ifdef Y\nhookcc_branch_1\n#line 8\n#endif\n"},
      // A #line whose number a macro gives: the numbers after it are unknown.
      {"#line N\n#if X\nint b;\n#endif\nint c;\n",
       "#line N\n#if X\nhookcc_branch_0\nint b;\n#endif\nint c;\n"},
      // Nested: each #endif renumbers what follows it.
      {"#if A\n#if B\n#endif\n#endif\n",
       "#if A\nhookcc_branch_0\n#line 2\n#if B\nhookcc_branch_1\n#line 3\n#endif\n#line 4\n"
       "#endif\n"},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    EXPECT_EQ(MarkedCopy(text, FindBranches(text, Classify(text))), c.marked) << c.text;
  }
}

// The number of each line: the text's own #line directives and line markers count, but
// not those in branches that are not compiled; after a #line whose number is a macro, 0.
TEST(View, LineNumbersFollowTheCompiledLineDirectives) {
  struct Case {
    const char* text;
    std::vector<bool> compiled;
    std::vector<long> numbers;
  };
  const Case cases[] = {
      {"a\nb\n", {}, {1, 2, 3}},
      {"a\n#line 10\nb\nc", {}, {1, 2, 10, 11}},
      {"# 5 \"x.h\" 1\nb\n# 2 \"a.c\" 2\nc\n", {}, {1, 5, 6, 2, 3}},
      {"#if X\n#line 50\n#endif\nd\n", {false}, {1, 2, 3, 4, 5}},
      {"#if X\n#line 50\n#endif\nd\n", {true}, {1, 2, 50, 51, 52}},
      {"#define A \\\n 1\n#line 7\nx\n", {}, {1, 2, 3, 7, 8}},
      {"#line N\nx\n#line 3\ny\n", {}, {1, 0, 0, 3, 4}},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    const std::vector<uint8_t> cls = Classify(text);
    EXPECT_EQ(LineNumbers(text, cls, FindBranches(text, cls), c.compiled), c.numbers) << c.text;
  }
}

TEST(View, MacrosThatReturnFromTheListedDefinitions) {
  const std::string pre =
      "# 1 \"a.c\"\n#define __STDC__ 1\n#define CHECK(p) if (!(p)) { return -1; }\n"
      "#define R return\n#define RETURNS 1\n#define X(a) a_return + returned\nint f;\n"
      "  return x;\n#define ERR_RETURN(s,e) return (s->msg = e, (e))\n";
  const std::unordered_set<std::string> want{"CHECK", "R", "ERR_RETURN"};
  EXPECT_EQ(MacrosThatReturn(pre), want);
}

}  // namespace
}  // namespace hookcc
