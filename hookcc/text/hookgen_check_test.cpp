// The view and the checker against the hookgen program: what its textual rules make of
// real text, as it is and through the view.
#include <gtest/gtest.h>

#include <string>

#include "text/check.h"
#include "text/functions.h"
#include "text/insertions.h"
#include "text/lexer.h"
#include "text/returns.h"
#include "text/run_hookgen.h"
#include "text/view.h"

namespace hookcc {
namespace {

// "name" for each instrumented definition and "name(cause)" for each other, with every
// branch of a conditional taken as compiled unless `compiled` says otherwise.
std::string Through(const std::string& source, const std::vector<bool>& compiled = {},
                    bool cleanup = false) {
  const std::vector<uint8_t> cls = Classify(source);
  std::vector<uint8_t> view_cls;
  std::string view = MakeView(source, cls, FindBranches(source, cls), compiled, &view_cls);
  const std::vector<Function> functions = FindFunctions(view, view_cls);
  NormaliseHeads(functions, &view, &view_cls);
  EXPECT_EQ(view_cls, Classify(view)) << source;
  std::vector<Insertion> ins;
  size_t bad = 0;
  const std::string output = RunHookgen(view);  // the insertions' names point into it
  if (!Align(view, output, &ins, &bad)) return "does not match";
  Tie(functions, &ins);
  const FileCheck c =
      CheckFunctions(source, cls, view, view_cls, functions, &ins, nullptr, cleanup);
  if (!c.ok) return c.reason;
  std::string r;
  for (size_t i = 0; i < functions.size(); ++i) {
    if (!r.empty()) r += ' ';
    r += functions[i].name;
    if (!c.functions[i].instrumented) r += "(" + c.functions[i].cause + ")";
  }
  return r;
}

TEST(HookgenCheck, ConstructsOfRealProjects) {
  struct Case {
    std::string what;
    std::string source;
    std::vector<bool> compiled;
    std::string verdict;
  };
  const Case cases[] = {
      {"return in a comment", "int f(void)\n{\n  /* return early */\n  return 1;\n}\n", {}, "f"},
      {"unbalanced parenthesis in a banner",
       "/* (((( banner */\nint f(void) { return 1; }\nint g(void) { return 2; }\n",
       {},
       "f g"},
      {"string right after a parenthesis", "int f(void) { puts(\"}\"); return 0; }\n", {}, "f"},
      {"line comment with a splice", "int f(void) { // a \\\n return 0;\n return 1; }\n", {}, "f"},
      {"comment inside a directive",
       "#define X 1 /* (\n */ + 1\nint f(void) { return X; }\n",
       {},
       "f"},
      {"string after a macro name", "#define P \"{\"\nvoid f(void) { puts(P\"}\"); }\n", {}, "f"},
      {"semicolon in a returned string", "const char *f(void) { return \";\"; }\n", {}, "f"},
      {"semicolon in a string in a return",
       "int f(void) { return err(\"bad; very bad\"); }\n",
       {},
       "f"},
      {"a #define whose body has braces",
       "#define CHECK(p) if (!(p)) { return -1; }\nint f(int *p) { CHECK(p); return *p; }\n",
       {},
       "f"},
      {"a multi-line macro with a return and no ';'",
       "#define R(x) \\\n  return x\nint f(void) { R(1); }\nint g(void) { return 2; }\n",
       {},
       "f g"},
      {"extern \"C\" under #ifdef __cplusplus",
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint f(void) { return 1; }\n"
       "#ifdef __cplusplus\n}\n#endif\n",
       {false, false},
       "f"},
      {"braces split across #if and #else",
       "int f(int a, int b) {\n#ifdef X\n  if (a) {\n#else\n  if (b) {\n#endif\n    return 1;\n"
       "  }\n  return 0;\n}\nint g(void) { return 2; }\n",
       {false, true},
       "f g"},
      {"a head chosen by #if",
       "#if defined(WIDE)\nlong f(long a)\n#else\nint f(int a)\n#endif\n{\n  return a;\n}\n",
       {false, true},
       "f"},
      {"a line starting with { after #if defined(X) in an initializer",
       "static int t[] = {\n#if defined(X)\n{ 1 },\n#endif\n};\nint f(void) { return t[0]; }\n",
       {false},
       "f"},
      {"#if 0 with stray braces",
       "#if 0\nint dead(void) { {{ }\n#endif\nint f(void) { }\n",
       {false},
       "f"},
      {"an old-style definition in code switched off",
       "#if 0\nint old(a) int a; { return a; }\n#endif\nint f(void) { return 1; }\n",
       {false},
       "f"},
      {"a function-like macro used before a body",
       "#define API(t) t\nAPI(int) f(void) { return 1; }\n",
       {},
       "f"},
      {"a directive inside a body",
       "int f(int a) {\n#pragma GCC diagnostic push\n  return a;\n#line 40\n}\n",
       {},
       "f"},
      // The view gives hookgen every head in the form it reads.
      {"an old-style definition",
       "int f(a) int a; { return a; }\nint g(void) { return 1; }\n",
       {},
       "f g"},
      {"an attribute between the parameters and the body",
       "void f(void) __attribute__((cold)) { }\nint g(void) { return 1; }\n",
       {},
       "f g"},
      {"an attribute that holds a string",
       "void f(void) __attribute__((section(\"t;{\"))) { }\nint g(void) { return 1; }\n",
       {},
       "f g"},
      {"a macro between the parameters and the body",
       "#define COLD\nint f(void) COLD { return 0; }\nint g(void) { return 1; }\n",
       {},
       "f g"},
      {"a name in parentheses",
       "int (f)(void) { return 1; }\nint (*g(int k))(void) { return 0; }\n",
       {},
       "f g"},
      // One definition that cannot be instrumented: the others still are.
      {"a statement expression in a return",
       "int f(void) { return ({ int y = 1; y; }); }\nint g(void) { return 1; }\n",
       {},
       "f(a return statement that holds braces) g"},
  };
  for (const Case& c : cases) EXPECT_EQ(Through(c.source, c.compiled), c.verdict) << c.what;
}

// hookgen reads `;return` as one token and leaves it as it is. Without the cleanup form
// such a return would leave without recording the exit: only that function is left plain.
// The blanks hookcc puts in first make hookgen rewrite every one of them.
TEST(HookgenCheck, EveryReturnIsRewrittenOnceItFollowsABlank) {
  const std::string source =
      "int f(int x) { if (x)return 1;return 2; }\n"
      "int g(int x) { switch (x) { case 1:return 1; } return 0; }\n"
      "int h(int x) { x++;/* c */return x; }\n"
      "int k(void) { return 3; }\n";
  const std::string unrewritten = "(a return that hookgen did not rewrite)";
  EXPECT_EQ(Through(source), "f" + unrewritten + " g" + unrewritten + " h k");
  EXPECT_EQ(Through(source, {}, true), "f g h k");  // the cleanup records every way out
  EXPECT_EQ(Through(BlankBeforeReturns(source)), "f g h k");
}

TEST(HookgenCheck, TheRawTextFailsWhereTheViewHelps) {
  // Read as it is, the comment's return runs to the next ';' and closes the function
  // early, and the string's brace becomes the body's end.
  const auto raw = [](const std::string& s) { return CheckInstrumented(s, RunHookgen(s)).ok; };
  EXPECT_FALSE(raw("int f(void)\n{\n  /* return early */\n  g();\n}\n"));
  EXPECT_FALSE(raw("void f(void) { puts(\"}\"); }\n"));
  EXPECT_EQ(Through("void f(void) { puts(\"}\"); }\n"), "f");
}

}  // namespace
}  // namespace hookcc
