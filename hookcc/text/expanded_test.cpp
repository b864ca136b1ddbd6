#include "text/expanded.h"

#include <gtest/gtest.h>

#include <string>

#include "text/lexer.h"

namespace hookcc {
namespace {

TEST(Expanded, ReadsLineMarkers) {
  struct Case {
    const char* line;
    bool marker;
    long number;
    const char* file;
    bool enters, returns, system, pseudo;
  };
  const Case cases[] = {
      {"# 1 \"main.c\"", true, 1, "main.c", false, false, false, false},
      {"# 12 \"inc/a.h\" 1", true, 12, "inc/a.h", true, false, false, false},
      {"# 40 \"/usr/include/stdio.h\" 2 3 4", true, 40, "/usr/include/stdio.h", false, true, true,
       false},
      {"# 0 \"<built-in>\"", true, 0, "<built-in>", false, false, false, true},
      {"# 3 \"a \\\"q\\\" \\\\b.h\"", true, 3, "a \"q\" \\b.h", false, false, false, false},
      {"#define X 1", false, 0, "", false, false, false, false},
      {"#line 5 \"x.c\"", false, 0, "", false, false, false, false},
      {"# \"x.c\"", false, 0, "", false, false, false, false},
  };
  for (const Case& c : cases) {
    LineMarker m;
    ASSERT_EQ(ReadLineMarker(c.line, &m), c.marker) << c.line;
    if (!c.marker) continue;
    EXPECT_EQ(m.line, c.number) << c.line;
    EXPECT_EQ(m.file, c.file) << c.line;
    EXPECT_EQ(m.enters, c.enters) << c.line;
    EXPECT_EQ(m.returns, c.returns) << c.line;
    EXPECT_EQ(m.system, c.system) << c.line;
    EXPECT_EQ(m.pseudo, c.pseudo) << c.line;
  }
}

TEST(Expanded, SystemDirectoriesHoweverNamed) {
  EXPECT_TRUE(InSystemDirectory("/usr/include/stdio.h"));
  EXPECT_TRUE(InSystemDirectory("/usr/local/include/x.h"));
  EXPECT_TRUE(InSystemDirectory("/usr/lib/../include/stdio.h"));  // by its real path
  EXPECT_FALSE(InSystemDirectory("/usr/includes/x.h"));
  EXPECT_FALSE(InSystemDirectory("inc/helpers.h"));
}

// The files, their kinds, where the text hookcc adds goes, and the file and line of an
// offset, from the markers of an expanded text as gcc writes it.
TEST(Expanded, TellsTheFileAndLineOfEveryOffset) {
  const std::string text =
      "# 0 \"src/main.c\"\n"                 // line 1
      "# 0 \"<built-in>\"\n"                 // 2
      "#define __GNUC__ 12\n"                // 3
      "# 1 \"./config.h\" 1\n"               // 4: -include
      "#define C 1\n"                        // 5
      "# 1 \"src/main.c\"\n"                 // 6: the source's first line
      "# 1 \"/usr/include/stdio.h\" 1 3\n"   // 7
      "int printf(const char *, ...);\n"     // 8
      "# 2 \"src/main.c\" 2\n"               // 9
      "# 1 \"./src/inc/h.h\" 1\n"            // 10
      "static int h(void) { return 1; }\n"   // 11: h.h line 1
      "\n"                                   // 12
      "static int k(void) { return 2; }\n"   // 13: h.h line 3
      "# 3 \"src/main.c\" 2\n"               // 14
      "int main(void) { return h(); }\n"     // 15: main.c line 3
      "# 1 \"skip/x.h\" 1\n"                 // 16
      "static int x(void) { return 0; }\n";  // 17
  const Expansion e = ReadExpansion(text, Classify(text), "src/main.c",
                                    [](const std::string& p) { return p != "skip/x.h"; });
  ASSERT_EQ(e.files.size(), 5u);
  EXPECT_EQ(e.files[0].path, "src/main.c");
  EXPECT_TRUE(e.files[0].source && e.files[0].project);
  EXPECT_EQ(e.files[1].path, "config.h");
  EXPECT_FALSE(e.files[1].source);
  EXPECT_FALSE(e.files[2].project);  // flag 3
  EXPECT_EQ(e.files[3].path, "src/inc/h.h");
  EXPECT_TRUE(e.files[3].project);
  EXPECT_FALSE(e.files[4].project);  // not selected
  EXPECT_EQ(e.prologue, text.find("# 1 \"src/main.c\""));
  const auto at = [&](const char* what) { return text.find(what); };
  EXPECT_EQ(e.FileAt(at("static int h")), 3);
  EXPECT_EQ(e.LineAt(at("static int h")), 1);
  EXPECT_EQ(e.LineAt(at("static int k")), 3);
  EXPECT_EQ(e.FileAt(at("int main")), 0);
  EXPECT_EQ(e.LineAt(at("return h()")), 3);
  EXPECT_EQ(e.FileAt(at("int printf")), -1);        // a system header's text is nobody's
  EXPECT_EQ(e.FileAt(at("#define __GNUC__")), -1);  // <built-in>
  EXPECT_EQ(e.FileAt(0), -1);                       // before the first marker's line end
}

// clang's markers enter its own text and -include files with flag 1; a #line in the source
// (a generated parser) renames it and leaves it the source, at the lines it gives.
TEST(Expanded, ClangsMarkersAndALineDirectiveInTheSource) {
  const std::string text =
      "# 1 \"<built-in>\"\n"
      "# 1 \"./cfg.h\" 1\n"
      "#define C 1\n"
      "# 1 \"<built-in>\" 2\n"
      "# 1 \"gram.c\"\n"
      "int a(void) { return 0; }\n"
      "# 40 \"gram.y\"\n"
      "int rule(void) { return 1; }\n"
      "# 1 \"./x.h\" 1\n"
      "# 7 \"x.tmpl\"\n"
      "int x(void) { return 2; }\n"
      "# 42 \"gram.y\" 2\n"
      "int after(void) { return 3; }\n";
  const Expansion e =
      ReadExpansion(text, Classify(text), "gram.c", [](const std::string&) { return true; });
  const auto at = [&](const char* what) { return text.find(what); };
  EXPECT_EQ(e.prologue, at("# 1 \"gram.c\""));
  EXPECT_EQ(e.FileAt(at("#define C")), 1);  // cfg.h, before the prologue
  EXPECT_EQ(e.FileAt(at("int a")), 0);
  EXPECT_EQ(e.FileAt(at("int rule")), 0);
  EXPECT_EQ(e.NameAt(at("int rule")), "gram.y");
  EXPECT_EQ(e.LineAt(at("int rule")), 40);
  ASSERT_GE(e.FileAt(at("int x")), 0);
  EXPECT_EQ(e.files[static_cast<size_t>(e.FileAt(at("int x")))].path, "x.h");
  EXPECT_EQ(e.NameAt(at("int x")), "x.tmpl");
  EXPECT_EQ(e.LineAt(at("int x")), 7);
  EXPECT_EQ(e.FileAt(at("int after")), 0);
  EXPECT_EQ(e.LineAt(at("int after")), 42);
}

// gcc enters a header included again without a guard by a marker without flag 1 at
// times; the return to the includer names it, and a system header's stretch stays
// nobody's.
TEST(Expanded, AReturnGoesBackToTheFileItNames) {
  const std::string text =
      "# 1 \"a.c\"\n"
      "# 1 \"t.h\" 1\n"
      "# 1 \"/usr/include/assert.h\" 1 3 4\n"
      "# 5 \"t.h\" 2\n"
      "# 63 \"/usr/include/assert.h\" 3 4\n"
      "static int sys(void) { return 0; }\n"
      "# 7 \"t.h\" 2\n"
      "static int t(void) { return 1; }\n"
      "# 2 \"a.c\" 2\n"
      "int main(void) { return t(); }\n";
  const Expansion e =
      ReadExpansion(text, Classify(text), "a.c", [](const std::string&) { return true; });
  const auto at = [&](const char* what) { return text.find(what); };
  EXPECT_EQ(e.FileAt(at("static int sys")), -1);
  ASSERT_GE(e.FileAt(at("static int t")), 0);
  EXPECT_EQ(e.files[static_cast<size_t>(e.FileAt(at("static int t")))].path, "t.h");
  EXPECT_EQ(e.LineAt(at("static int t")), 7);
  EXPECT_EQ(e.FileAt(at("int main")), 0);
}

}  // namespace
}  // namespace hookcc
