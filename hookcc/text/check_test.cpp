/*
 * Feeds hand-written pairs of source text and hookgen output to the checker and compares its
 * verdicts with the expected ones. The table goes through CheckInstrumented, where one unsound
 * insertion fails the whole input. The per-function tests run the steps themselves, FindFunctions,
 * Align, Tie and then CheckFunctions, so that the verdict and cause of each definition can be
 * read. The strings E, X and R spell the insertions, and the rest of an output repeats its input
 * byte for byte unless a mismatch is what the case is about.
 */
#include "text/check.h"

#include <gtest/gtest.h>

#include <string>

#include "text/form.h"
#include "text/lexer.h"

namespace hookcc {
namespace {

// hookgen's output for an input, written out by hand from its rules: E(name) is the entry
// declaration, X the exit call, R the head of a rewritten return.
std::string E(const std::string& name) {
  // The name goes in without escaping. A name that ends in a backslash therefore escapes the
  // closing quote of the literal, which the case "a name that is no plain string" relies on.
  return "unsigned int __x=DbxEnterFunc(\"" + name + "\");";
}
const std::string X = "DbxExitFunc (__x);";
// Opens a brace that the case has to close itself after the statement's ';': `return 1;` becomes R
// + " 1;}".
const std::string R = "{ DbxExitFunc (__x); return";

struct Case {
  std::string what;
  std::string in;
  // The loop below puts kPrologue in front, so a case shows only the part that differs from `in`.
  std::string out;  // without the prologue
  bool ok;
  // Counted from 1 in `in`, not in the output, so the prologue does not shift it.
  int line;            // when not ok
  std::string reason;  // when not ok: a part of the reason
};

TEST(Check, AcceptsSoundAndRejectsUnsoundInstrumentation) {
  // The unsound outputs put an insertion at the first brace or semicolon that looks right as a
  // bare character. For `return ";";` the return is closed after the ';' between the quotes,
  // giving `";}";`, so the added brace ends up inside the string and the one opened by R stays
  // open.
  const Case cases[] = {
      {"plain body", "int f(void)\n{\n  return 1;\n}\n",
       "int f(void)\n{" + E("f") + "\n  " + R + " 1;}\n" + X + "}\n", true, 0, ""},
      {"no bodies", "int x;\nint g(int);\n", "int x;\nint g(int);\n", true, 0, ""},
      {"two bodies, nested block", "int f(){if(a){b();}}\nchar *g(){return 0;}",
       "int f(){" + E("f") + "if(a){b();}" + X + "}\nchar *g(){" + E("g") + R + " 0;}" + X + "}",
       true, 0, ""},
      {"brace in a string taken for the body's end", "int f(void){ p(\"}\\n\"); }",
       "int f(void){" + E("f") + " p(\"" + X + "}\\n\"); }", false, 1,
       "f: hookgen took another brace for the end of its body"},
      {"semicolon in a returned string", "int f(void){\n return \";\"; }",
       "int f(void){" + E("f") + "\n " + R + " \";}\"; }", false, 1,
       "f: a ';' in a literal of a return statement"},
      {"old-style definition", "int f(a)\nint a;\n{\n  return a;\n}\n",
       "int f(a)\nint a;\n{\n  " + R + " a;}\n}\n", false, 1, "f: an old-style definition"},
      {"if block in an old-style body", "int f(a)\nint a;\n{\n  if (a) {\n    g();\n  }\n}\n",
       "int f(a)\nint a;\n{\n  if (a) {" + E("if") + "\n    g();\n  " + X + "}\n}\n", false, 1,
       "f: hookgen took another brace for the start of its body"},
      // Directives are blank in the view hookgen reads; what it inserts in one is stray.
      {"body inside a macro", "#define SWAP(a,b) {t=a;a=b;b=t;}\n",
       "#define SWAP(a,b) {" + E("SWAP") + "t=a;a=b;b=t;" + X + "}\n", false, 1,
       "outside every function"},
      {"return in a macro", "#define R return 1;\nint f(void){ R }",
       "#define R " + R + " 1;}\nint f(void){" + E("f") + " R " + X + "}", false, 1,
       "outside every function"},
      {"statement expression", "int f(void){ return ({ int y = 1; y; }); }",
       "int f(void){" + E("f") + " " + R + " ({ int y = 1;} y; }); " + X + "}", false, 1,
       "f: a return statement that holds braces"},
      {"return in a macro call's arguments", "int f(int a){ TRY(a, return -1); }",
       "int f(int a){" + E("f") + " TRY(a, " + R + " -1);} " + X + "}", false, 1,
       "f: a return inside the arguments of a macro call"},
      {"return to the end of the file", "int f(void){}\nint g(void){ return",
       "int f(void){" + E("f") + X + "}\nint g(void){" + E("g") + " " + R + ";}", false, 2,
       "g: its body has no closing brace"},
      {"body without a closing brace", "int f(void){ g();", "int f(void){" + E("f") + " g();",
       false, 1, "f: its body has no closing brace"},
      {"exit call missing", "int f(void){ g(); }\nint h;",
       "int f(void){" + E("f") + " g(); }\nint h;", false, 1, "f: hookgen lost track"},
      {"entry inside the body", "int f(void){ if (a) { g(); } }",
       "int f(void){ if (a) {" + E("if") + " g(); " + X + "} }", false, 1,
       "f: hookgen took another brace for the start of its body"},
      {"a name that is no plain string", "int f\\(){}", "int f\\(){" + E("f\\") + X + "}", false, 1,
       "outside every function"},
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
    const CheckResult r = CheckInstrumented(c.in, std::string(kPrologue) + c.out);
    // EXPECT and not ASSERT, so one failing case does not hide the ones after it; `what` tells
    // them apart in the log.
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.reason;
    if (c.ok) continue;
    EXPECT_EQ(r.line, c.line) << c.what;
    // Only a part is compared, since the full reason may carry more words, such as the function's
    // name in front.
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
  }
}

TEST(Check, CountsBodies) {
  const std::string in = "int a(){}\nint b(){}\n";
  const std::string out =
      std::string(kPrologue) + "int a(){" + E("a") + X + "}\nint b(){" + E("b") + X + "}\n";
  const CheckResult r = CheckInstrumented(in, out);
  // The count means something only when ok, so the test stops here otherwise.
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.bodies, 2);
}

// The prologue is required even where there is nothing to instrument: an empty input passes with
// the prologue alone and fails with an empty output.
TEST(Check, RejectsAMissingPrologue) {
  EXPECT_FALSE(CheckInstrumented("int x;", "int x;").ok);
  EXPECT_FALSE(CheckInstrumented("", "").ok);
  EXPECT_TRUE(CheckInstrumented("", std::string(kPrologue)).ok);
}

// One definition that cannot be instrumented leaves the others instrumented, and the
// text with the sound insertions alone is what the compiler gets.
TEST(Check, FallsBackPerFunction) {
  const std::string in =
      "int a(void){ return 1; }\nint b(void){ p(\"}\"); }\nint c(x)\nint x;\n{ return x; }\n";
  // Only `a` is sound. In `b` the exit call stands before the '}' inside the string, and `c` has a
  // rewritten return but no entry declaration because its parameters are declared old-style.
  const std::string out = std::string(kPrologue) + "int a(void){" + E("a") + " " + R + " 1;} " + X +
                          "}\nint b(void){" + E("b") + " p(\"" + X + "}\"); }\nint c(x)\n" +
                          "int x;\n{ " + R + " x;} }\n";
  const std::vector<Function> functions = FindFunctions(in);
  // The checks below index the results 0 to 2, one per definition, so a wrong count has to stop
  // the test.
  ASSERT_EQ(functions.size(), 3u);
  std::vector<Insertion> ins;
  size_t bad = 0;
  ASSERT_TRUE(Align(in, out, &ins, &bad));
  // Must follow Align, which fills `ins`, and precede CheckFunctions, which expects each insertion
  // tied to its definition.
  Tie(functions, &ins);
  // The text has no directives, so it serves as its own view and the same classes are passed for
  // both.
  const FileCheck c = CheckFunctions(in, Classify(in), in, Classify(in), functions, &ins);
  ASSERT_TRUE(c.ok) << c.reason;
  EXPECT_EQ(c.instrumented, 1);
  EXPECT_TRUE(c.functions[0].instrumented);
  EXPECT_EQ(c.functions[1].cause, "hookgen took another brace for the end of its body");
  EXPECT_EQ(c.functions[2].cause, "an old-style definition");
  // The filter keeps or drops all insertions of a definition together; a half-kept set would leave
  // an exit call without its `__x`. The test for >= 0 comes first because an insertion tied to no
  // definition has no verdict to index.
  const std::string kept = Apply(in, ins, functions, [&](const Insertion& x) {
    return x.function >= 0 && c.functions[x.function].instrumented;
  });
  // The entry declaration as hookcc compiles it (form.h).
  EXPECT_EQ(kept, std::string(kPrologue) + "int a(void){" + EntryDeclaration("a") + " " + R +
                      " 1;} " + X +
                      "}\nint b(void){ p(\"}\"); }\nint c(x)\nint x;\n{ return x; }\n");
}

// A function that uses a macro holding a `return` is left plain: that return would leave
// without the exit call.
TEST(Check, LeavesPlainAFunctionThatUsesAReturningMacro) {
  const std::string in = "int f(int *p){ CHECK(p); }\nint g(void){ CHECKED(); }\n";
  const std::string out = std::string(kPrologue) + "int f(int *p){" + E("f") + " CHECK(p); " + X +
                          "}\nint g(void){" + E("g") + " CHECKED(); " + X + "}\n";
  const std::vector<Function> functions = FindFunctions(in);
  std::vector<Insertion> ins;
  size_t bad = 0;
  ASSERT_TRUE(Align(in, out, &ins, &bad));
  Tie(functions, &ins);
  // Holds CHECK but not CHECKED, so a match by prefix would wrongly leave `g` plain as well.
  const std::unordered_set<std::string> macros{"CHECK"};
  const FileCheck c = CheckFunctions(in, Classify(in), in, Classify(in), functions, &ins, &macros);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.functions[0].cause, "a macro that returns from it");
  EXPECT_TRUE(c.functions[1].instrumented);  // CHECKED is another word
  // Without the set of macros nothing speaks against `f`, so the same insertions now give two
  // instrumented definitions.
  EXPECT_EQ(CheckFunctions(in, Classify(in), in, Classify(in), functions, &ins).instrumented, 2);
}

}  // namespace
}  // namespace hookcc
