/*
 * Tests CheckInstrumented on pairs of input and output written by hand, so hookgen itself never
 * runs. E, X and R supply the inserted texts, a table holds the pairs, and the loop puts the
 * prologue before each output. For a rejected pair the line and part of the reason are compared
 * too, so that a case cannot pass by being refused for something else. Two smaller tests cover the
 * body count and the prologue.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <string>

namespace hookcc {
namespace {

// hookgen's output for an input, written out by hand from its rules: E(name) is the entry
// declaration, X the exit call, R the head of a rewritten return.
std::string E(const std::string& name) {
  // Spelled out rather than built from the constants in inserted_text.h, so a change to the text
  // there makes the accepted cases fail until this string follows.
  return "unsigned int __x=DbxEnterFunc(\"" + name + "\");";
}
const std::string X = "DbxExitFunc (__x);";
// Ends with the keyword although that comes from the input; the inserted part is what stands
// before it. `return 1;` thus becomes R followed by ` 1;}`.
const std::string R = "{ DbxExitFunc (__x); return";

struct Case {
  std::string what;
  std::string in;
  std::string out;  // without the prologue
  bool ok;
  int line;            // when not ok
  // Matched as a substring, so it needs just enough words to tell this reason from the others.
  std::string reason;  // when not ok: a part of the reason
};

TEST(Check, AcceptsSoundAndRejectsUnsoundInstrumentation) {
  const Case cases[] = {
      {"plain body", "int f(void)\n{\n  return 1;\n}\n",
       "int f(void)\n{" + E("f") + "\n  " + R + " 1;}\n" + X + "}\n", true, 0, ""},
      {"no bodies", "int x;\nint g(int);\n", "int x;\nint g(int);\n", true, 0, ""},
      {"two bodies, nested block", "int f(){if(a){b();}}\nchar *g(){return 0;}",
       "int f(){" + E("f") + "if(a){b();}" + X + "}\nchar *g(){" + E("g") + R + " 0;}" + X + "}",
       true, 0, ""},
      {"return in a macro ends in its line", "#define R return 1;\nint f(void){ R }",
       "#define R " + R + " 1;}\nint f(void){" + E("f") + " R " + X + "}", true, 0, ""},
      {"brace in a string taken for the body's end", "int f(void){ p(\"}\\n\"); }",
       "int f(void){" + E("f") + " p(\"" + X + "}\\n\"); }", false, 1,
       "exit call in a string literal"},
      {"semicolon in a returned string", "int f(void){\n return \";\"; }",
       "int f(void){" + E("f") + "\n " + R + " \";}\"; }", false, 2,
       "after a ';' in a string literal"},
      {"old-style definition", "int f(a)\nint a;\n{\n  return a;\n}\n",
       "int f(a)\nint a;\n{\n  " + R + " a;}\n}\n", false, 4, "outside an instrumented body"},
      {"if block in an old-style body", "int f(a)\nint a;\n{\n  if (a) {\n    g();\n  }\n}\n",
       "int f(a)\nint a;\n{\n  if (a) {" + E("if") + "\n    g();\n  " + X + "}\n}\n", false, 4,
       "entry declaration inside a block"},
      {"body inside a macro", "#define SWAP(a,b) {t=a;a=b;b=t;}\n",
       "#define SWAP(a,b) {" + E("SWAP") + "t=a;a=b;b=t;" + X + "}\n", false, 1,
       "entry declaration in a preprocessor directive"},
      {"return whose ';' is on the next line of a macro", "#define R return\nint f(void){ R 1; }",
       "#define R " + R + "\nint f(void){ R 1;} }", false, 1, "spans a preprocessor directive"},
      {"statement expression", "int f(void){ return ({ int y = 1; y; }); }",
       "int f(void){" + E("f") + " " + R + " ({ int y = 1;} y; }); " + X + "}", false, 1,
       "does not enclose one whole statement"},
      {"return to the end of the file", "int f(void){}\n#define R return",
       "int f(void){" + E("f") + X + "}\n#define R " + R + ";}", false, 2, "end of the file"},
      {"body without a closing brace", "int f(void){ g();", "int f(void){" + E("f") + " g();",
       false, 1, "without its closing brace"},
      {"exit call missing", "int f(void){ g(); }\nint h;",
       "int f(void){" + E("f") + " g(); }\nint h;", false, 1, "has no exit call"},
      {"a name that is no plain string", "x\\(){}", "x\\(){" + E("x\\") + X + "}", false, 1,
       "no plain string"},
      {"output that lost a byte", "int f(void){ g(); }",
       "int f(void){" + E("f") + " g() " + X + "}", false, 1, "does not match"},
      {"output with a byte too many", "int x;", "int x;;", false, 1, "does not match"},
      {"the program names the recorder", "void DbxExitFunc(unsigned);\n",
       "void DbxExitFunc(unsigned);\n", false, 1, "names DbxEnterFunc"},
      {"the program has its own __x", "int f(void){\n int __x = 1; return __x; }",
       "int f(void){" + E("f") + "\n int __x = 1; " + R + " __x;} " + X + "}", false, 2,
       "names DbxEnterFunc, DbxExitFunc or __x"},
  };
  for (const Case& c : cases) {
    // kPrologue is a string_view, so it is made a std::string before the case's output is
    // appended.
    const CheckResult r = CheckInstrumented(c.in, std::string(kPrologue) + c.out);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.reason;
    // An accepted result carries no line or reason to compare.
    if (c.ok) continue;
    EXPECT_EQ(r.line, c.line) << c.what;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
  }
}

TEST(Check, CountsBodies) {
  const std::string in = "int a(){}\nint b(){}\n";
  const std::string out =
      std::string(kPrologue) + "int a(){" + E("a") + X + "}\nint b(){" + E("b") + X + "}\n";
  const CheckResult r = CheckInstrumented(in, out);
  // Stops the test here on a refusal, since the body count means something only when the result is
  // ok.
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.bodies, 2);
}

// Even an empty input must yield the prologue: an empty output is refused for it, while the
// prologue alone is accepted.
TEST(Check, RejectsAMissingPrologue) {
  EXPECT_FALSE(CheckInstrumented("int x;", "int x;").ok);
  EXPECT_FALSE(CheckInstrumented("", "").ok);
  EXPECT_TRUE(CheckInstrumented("", std::string(kPrologue)).ok);
}

}  // namespace
}  // namespace hookcc
