// The prepare step and the checker against the hookgen program: what its textual rules
// make of real text, before and after preparing.
#include <gtest/gtest.h>

#include <string>

#include "check.h"
#include "prepare.h"
#include "run_hookgen.h"

namespace hookcc {
namespace {

CheckResult Through(const std::string& source, bool prepare = true) {
  const std::string text = prepare ? Prepare(source) : source;
  return CheckInstrumented(text, RunHookgen(text));
}

struct Case {
  std::string what;
  std::string source;
  int bodies;          // -1: fails the check
  std::string reason;  // when it fails: a part of the reason
};

TEST(HookgenCheck, PreparedSourcesInstrumentOrFailTheCheck) {
  const Case cases[] = {
      {"return in a comment", "int f(void)\n{\n  /* return early */\n  return 1;\n}\n", 1, ""},
      {"unbalanced parenthesis in a banner",
       "/* (((( banner */\nint f(void) { return 1; }\nint g(void) { return 2; }\n", 2, ""},
      {"string right after a parenthesis", "int f(void) { puts(\"}\"); return 0; }\n", 1, ""},
      {"string right after a brace", "const char *f(void) {\"x\"; return \"}\"; }\n", 1, ""},
      {"line comment with a splice", "int f(void) { // a \\\n return 0;\n return 1; }\n", 1, ""},
      {"comment inside a directive", "#define X 1 /* (\n */ + 1\nint f(void) { return X; }\n", 1,
       ""},
      {"string after a macro name", "#define P \"{\"\nvoid f(void) { puts(P\"}\"); }\n", -1,
       "exit call in a string literal"},
      {"semicolon in a returned string", "const char *f(void) { return \";\"; }\n", -1,
       "in a string literal"},
      {"old-style definition", "int f(a) int a; { return a; }\n", -1,
       "outside an instrumented body"},
      {"body in a macro", "#define B(x) { x; }\n", -1, "preprocessor directive"},
  };
  for (const Case& c : cases) {
    const CheckResult r = Through(c.source);
    if (c.bodies >= 0) {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.reason;
      EXPECT_EQ(r.bodies, c.bodies) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
    }
  }
}

TEST(HookgenCheck, UnpreparedTextFailsWherePreparingHelps) {
  // Without the prepare step the comment's return runs to the next ';' and closes the
  // function early, and the string's brace becomes the body's end.
  EXPECT_FALSE(Through("int f(void)\n{\n  /* return early */\n  g();\n}\n", false).ok);
  EXPECT_FALSE(Through("void f(void) { puts(\"}\"); }\n", false).ok);
  EXPECT_TRUE(Through("void f(void) { puts(\"}\"); }\n").ok);
}

}  // namespace
}  // namespace hookcc
