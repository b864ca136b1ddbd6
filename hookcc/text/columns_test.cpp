#include "text/columns.h"

#include <gtest/gtest.h>

#include <string>

#include "inserted_text.h"

namespace hookcc {
namespace {

TEST(Columns, PaddingKeepsBytesTabsAndWidths) {
  struct Case {
    const char* prefix;
    const char* pad;
  };
  const Case cases[] = {
      {"int f(void) {", "             "},
      {"\tint f(void)\t{", "\t           \t "},
      {"", ""},
      // Outside ASCII: a comment that holds those bytes, as wide on screen as the prefix.
      {"int caf\xC3\xA9(void) {", "/*     \xC3\xA9      */"},
      {"/* \xE2\x82\xAC */ int f(void) {", "/* \xE2\x82\xAC               */"},
      {"\t\tx = \"\xC3\xA9\"; {", "\t\t/*   \xC3\xA9  */"},
      // No two narrow bytes before them: blanks alone.
      {"\xC3\xA9 f(void) {", "            "},
      {"\t\xC3\xA9 f(void) {", "\t            "},
  };
  for (const Case& c : cases) {
    const std::string pad = Padding(c.prefix);
    EXPECT_EQ(pad, c.pad) << c.prefix;
    EXPECT_EQ(pad.size(), std::string_view(c.prefix).size()) << c.prefix;
  }
}

TEST(Columns, EntriesKeepEveryLineAndColumn) {
  const std::string d = "DECL;";
  struct Case {
    std::string text;
    std::vector<Entry> entries;
    std::vector<long> numbers;
    std::string want;
  };
  const Case cases[] = {
      // The '{' ends its line: the declaration ends it too.
      {"int f(void) {\n  return 1;\n}\n",
       {{13, d}},
       {1, 2, 3, 4},
       "int f(void) {DECL;\n  return 1;\n}\n"},
      {"int f(void) {  \t\nx", {{13, d}}, {1, 2}, "int f(void) {DECL;  \t\nx"},
      // Code after it: the rest of the line on a line of its own, renumbered, padded.
      {"int g;\nint f(void) { return x; }\n",
       {{20, d}},
       {1, 2, 3},
       "int g;\nint f(void) {DECL;\n#line 2\n" + std::string(13, ' ') + " return x; }\n"},
      {"int a(void) { return 1; } int b(void) { return 2; }",
       {{13, "A;"}, {39, "B;"}},
       {7},
       "int a(void) {A;\n#line 7\n" + std::string(13, ' ') +
           " return 1; } int b(void) {B;\n#line 7\n" + std::string(39, ' ') + " return 2; }"},
      {"\tint f(void)\t{ return x; }",
       {{14, d}},
       {1},
       "\tint f(void)\t{DECL;\n#line 1\n\t           \t  return x; }"},
      // A body among a macro's arguments, a number that is unknown or too high for a
      // #line: the declaration stays inline.
      {"W(int f(void) { return x; })", {{15, d, true}}, {1}, "W(int f(void) {DECL; return x; })"},
      {"int f(void) { return x; }", {{13, d}}, {0}, "int f(void) {DECL; return x; }"},
      {"int f(void) { return x; }", {{13, d}}, {40000}, "int f(void) {DECL; return x; }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PutEntries(c.text, c.entries, c.numbers, 32767),
              std::string(inserted::kPrologue) + c.want)
        << c.text;
  }
}

TEST(Columns, DefinitionsAsTheFilesWriteThem) {
  const std::string header =
      "#define cast(t, exp)\t((t)(exp))\n#  define LONG(a, \\\n   b)  ((a) + (b)) /* c */\n"
      "#undef  X\n#define TRI \"?\?-\"\n";
  const auto read = [&](const std::string& path, std::string* out) {
    if (path != "inc/h.h") return false;
    *out = header;
    return true;
  };
  struct Case {
    std::string expanded;
    std::string want;
  };
  const Case cases[] = {
      // A project header's definitions come back as it writes them, lines kept.
      {"# 1 \"inc/h.h\" 1\n#define cast(t,exp) ((t)(exp))\n#define LONG(a,b) ((a) + (b))\n\n"
       "#undef X\n#define TRI \"~\"\n# 3 \"a.c\" 2\nint x;\n",
       "# 1 \"inc/h.h\" 1\n#define cast(t, exp)\t((t)(exp))\n#  define LONG(a, \\\n   b)  ((a) + "
       "(b)) "
       "/* c */\n#undef  X\n#define TRI \"~\"\n# 3 \"a.c\" 2\nint x;\n"},
      // Not the same directive there, a file that cannot be read, a system header: as is.
      {"# 2 \"inc/h.h\"\n#define cast(t,exp) ((t)(exp))\n",
       "# 2 \"inc/h.h\"\n#define cast(t,exp) ((t)(exp))\n"},
      {"# 1 \"other.h\" 1\n#define cast(t,exp) ((t)(exp))\n",
       "# 1 \"other.h\" 1\n#define cast(t,exp) ((t)(exp))\n"},
      {"# 1 \"inc/h.h\" 1 3\n#define cast(t,exp) ((t)(exp))\n",
       "# 1 \"inc/h.h\" 1 3\n#define cast(t,exp) ((t)(exp))\n"},
      // Where a line marker follows, gcc writes no blank lines for the continuation.
      {"# 2 \"inc/h.h\"\n#define LONG(a,b) ((a) + (b))\n# 7 \"a.c\" 2\n",
       "# 2 \"inc/h.h\"\n#  define LONG(a, \\\n   b)  ((a) + (b)) /* c */\n# 7 \"a.c\" 2\n"},
      // Elsewhere the continuation lines must be blank where the file has them.
      {"# 2 \"inc/h.h\"\n#define LONG(a,b) ((a) + (b))\nint y;\n",
       "# 2 \"inc/h.h\"\n#define LONG(a,b) ((a) + (b))\nint y;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithOwnDefinitions(c.expanded, read), c.want) << c.expanded;
}

// clang's markers after a #line get the number and name that #line gives; an include of
// another file starts it anew; a #line with a macro for its number cannot be followed.
TEST(Columns, MarkersAfterALineDirectiveFollowIt) {
  struct Case {
    std::string text;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"# 1 \"a.c\"\nx\n#line 100\n#if 1\n# 5 \"a.c\"\ny\n", true,
       "# 1 \"a.c\"\nx\n#line 100\n#if 1\n# 102 \"a.c\"\ny\n"},
      {"# 1 \"a.c\"\n#line 10 \"p.y\"\n# 1 \"h.h\" 1\nz\n# 3 \"a.c\" 2\nw\n", true,
       "# 1 \"a.c\"\n#line 10 \"p.y\"\n# 1 \"h.h\" 1\nz\n# 11 \"p.y\" 2\nw\n"},
      // Each inclusion of a file starts without the #line of the one before.
      {"# 1 \"h.h\" 1\n#line 50\n# 9 \"a.c\" 2\n# 1 \"h.h\" 1\nq\n# 3 \"h.h\"\n", true,
       "# 1 \"h.h\" 1\n#line 50\n# 9 \"a.c\" 2\n# 1 \"h.h\" 1\nq\n# 3 \"h.h\"\n"},
      {"# 1 \"a.c\"\nx\n", true, "# 1 \"a.c\"\nx\n"},
      {"# 1 \"a.c\"\n#line N\n# 3 \"a.c\"\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(KeepLineDirectives(&text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(text, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace hookcc
