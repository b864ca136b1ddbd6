/*
 * Compares Prepare's output with exact expected text, then checks properties that must hold for a
 * larger sample, and last the delimiter set on which the added blanks depend. A changed delimiter
 * can therefore show up both in the last test and in the table.
 */
#include "prepare.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hookcc {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(Prepare, CommentsAndLiterals) {
  const Case cases[] = {
      {"a/* x */b", "a b"},
      {"a/* x\ny\n*/b", "a \n\nb"},
      {"a// return x\nb", "a \nb"},
      {"// c \\\nstill comment\nx", " \n\nx"},
      {"/**//**/x", "  x"},
      {"/\\\n* return; */x", " \nx"},
      // Inside a directive the comment's line ends become splices, so it goes on.
      {"#define A 1 /* x\ny */ + 2\nz", "#define A 1  \\\n + 2\nz"},
      {"#define A 1 // c\\\nd\nz", "#define A 1  \\\n\nz"},
      {"\"/* no */\" '/' \"//\"", "\"/* no */\" '/' \"//\""},
      {"#include <a/*b*/c.h>\n", "#include <a/*b*/c.h>\n"},
      // A blank between a delimiter and a string literal, nowhere else.
      {"f(\"x\")", "f( \"x\")"},
      {"f(a,\"x\",\"y\"\"z\")", "f(a, \"x\", \"y\"\"z\")"},
      {"{\"}\"}", "{ \"}\"}"},
      {"f(L\"x\", u8\"y\")", "f(L\"x\", u8\"y\")"},
      {"f(/*c*/\"x\")", "f( \"x\")"},
      {"f( \"x\")", "f( \"x\")"},
      {"#include\"a.h\"\n", "#include\"a.h\"\n"},
      {"c = '\"'; s = \"'\";", "c = '\"'; s = \"'\";"},
      {"x = a\\\n\"s\";", "x = a\\\n\"s\";"},
      // A blank between a delimiter and the keyword return, so that hookgen sees it.
      {"if(x)return 1;return 2;", "if(x) return 1; return 2;"},
      {"case 1:return;", "case 1: return;"},
      {"{return 1;}", "{ return 1;}"},
      {"x;/* c */return;", "x; return;"},
      {"#define R(x) if(x)return x;", "#define R(x) if(x) return x;"},
      {";returned; ;return_x; ;xreturn;", ";returned; ;return_x; ;xreturn;"},
      {"s = \";return\"; ;'r'", "s = \";return\"; ;'r'"},
      {"a; return;", "a; return;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Prepare(c.in), c.out) << c.in;
}

TEST(Prepare, KeepsLinesAndIsIdempotent) {
  const std::string text =
      "/* banner (((\n * return\n */\n#define M(x) (x) /* a\n b */\n"
      "int f(void) { return printf(\"%d\\n\", M(1)); } // tail\n";
  const std::string once = Prepare(text);
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
  // A second pass finds no comments left and a blank wherever one was needed.
  EXPECT_EQ(Prepare(once), once);
  // In the sample, "return" stands directly before a line end only in the banner comment, so
  // finding it would mean comment text got through.
  EXPECT_EQ(once.find("return\n"), std::string::npos);
}

TEST(Prepare, DelimiterSet) {
  // The loop variable is unsigned so that \xDD arrives as 0xDD and prints as a positive number.
  for (unsigned char c : std::string_view("'!%^&*()-+=[]{};:~\xDD,.<>?|")) {
    EXPECT_TRUE(IsHookgenDelimiter(c)) << int(c);
  }
  // The double quote is among these, which is why adjacent literals such as "y""z" get no blank
  // between them.
  for (unsigned char c : std::string_view("\"#$/\\@`_aZ0 \n\x80\xFF")) {
    EXPECT_FALSE(IsHookgenDelimiter(c)) << int(c);
  }
  // NUL is checked separately because a string_view made from a literal ends at the first one.
  EXPECT_FALSE(IsHookgenDelimiter(0));
}

}  // namespace
}  // namespace hookcc
