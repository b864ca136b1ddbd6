/*
 * Checks which pieces of C text count as function definitions and where their bodies begin and
 * end. One test renders the definitions of each case into a short string and compares it with the
 * expected one; the other compares raw offsets. Both pass the text alone, so FindFunctions
 * classifies it itself.
 */
#include "text/functions.h"

#include <gtest/gtest.h>

#include <string>

namespace hookcc {
namespace {

// "name:line" for each definition, with "+old" for an old-style one and "+head" when
// something stands between the parameter list and the body.
std::string Render(std::string_view text) {
  std::string r;
  for (const Function& f : FindFunctions(text)) {
    if (!r.empty()) r += ' ';
    r += f.name + ":" + std::to_string(f.line);
    if (f.old_style) r += "+old";
    // The declarations of an old-style definition already keep its head from being plain, so +old
    // alone is shown for it.
    if (!f.plain_head && !f.old_style) r += "+head";
    if (f.close == std::string::npos) r += "+open";
  }
  return r;
}

TEST(Functions, FindsDefinitionsAndTheirNames) {
  struct Case {
    const char* text;
    const char* found;
  };
  const Case cases[] = {
      {"int f(void) { return 1; }", "f:1"},
      {"int f(void);\nint g(int a)\n{\n}\n", "g:2"},
      {"static char *word(void) { if (x) { y(); } }\nint z(void){}", "word:1 z:2"},
      {"struct s { int a; };\nstruct s f(void) { }", "f:2"},
      {"struct s { int (*cb)(void); } v;\nenum e { A, B };\nunion { int a; } u;", ""},
      {"int a[] = { 1, 2 };\nint (*p)(void) = f;\nstruct s x = { f(1) };", ""},
      {"int f(a, b)\nint a;\nchar *b;\n{\n  return a;\n}\n", "f:1+old"},
      {"void f(void) __attribute__((noinline)) { }", "f:1+head"},
      {"__attribute__((cold)) void f(void) { }", "f:1"},
      {"void f(void) NORETURN { }", "f:1+head"},
      {"int (*get(int k))(void) { return 0; }", "get:1"},
      {"LUA_API int (lua_gettop) (lua_State *L) { return 0; }", "lua_gettop:1"},
      {"EXPORT(void) lib_free(void *p) { }", "lib_free:1"},
      {"DEFINE_THING(x)\nint f(void) { }", "f:2"},
      {"int f(void) { \"}\"; '}'; }\nint g(void) {}", "f:1 g:2"},
      {"int f(void) { {", "f:1+open"},
      {"int f(void)\n#ifdef X\n{\n#endif\n}", "f:1"},  // a directive is no code
      {"extern \"C\" {\nint f(void) { }\n}", ""},      // only C++ compiles this
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.found) << c.text;
}

TEST(Functions, BodiesSpanTheirBraces) {
  const std::string text = "int f(void) { if (a) { b(); } }\nint g;";
  const std::vector<Function> fs = FindFunctions(text);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].open, text.find('{'));
  // The last '}' closes the body; a match that stopped at the brace of the inner `if` would fail
  // here.
  EXPECT_EQ(fs[0].close, text.rfind('}'));
  EXPECT_EQ(fs[0].name_pos, text.find('f'));
}

}  // namespace
}  // namespace hookcc
