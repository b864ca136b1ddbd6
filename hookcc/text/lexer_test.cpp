#include "text/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace hookcc {
namespace {

// One letter per byte: c code, m comment, s string, q character literal, n header name;
// upper case inside a directive.
std::string Render(std::string_view text) {
  std::string r;
  for (uint8_t c : Classify(text)) {
    char k = "cmsqn"[KindOf(c)];
    if (c & kDirective) k = static_cast<char>(k - 'a' + 'A');
    r += k;
  }
  return r;
}

struct Case {
  const char* text;
  const char* classes;
};

TEST(Lexer, ClassifiesEveryByte) {
  const Case cases[] = {
      {"a/*b*/c", "cmmmmmc"},
      {"a//b\nc", "cmmmcc"},
      {"\"a/*b\"x", "ssssssc"},
      {"'\"'/**/", "qqqmmmm"},
      {"/\\\n* x */y", "mmmmmmmmmc"},  // a splice between '/' and '*'
      {"\"a\\\"b\"c", "ssssssc"},      // escaped quote
      {"\"a\\\\\"c", "sssssc"},        // escaped backslash, then the closing quote
      {"\"a\\\\\n\"c", "sssssss"},     // "a\<splice>": the quote is escaped
      {"L\"x\"", "csss"},
      {"'a\nb", "qqcc"},  // an unterminated literal ends at the line end
      {"#include <a//b>\nx", "CCCCCCCCCNNNNNNCc"},
      {"#include \"a//b\"\n", "CCCCCCCCCSSSSSSC"},
      {"# define X /*\n*/ 1\ny", "CCCCCCCCCCCMMMMMCCCc"},
      {"#define X 1 // c\\\nd\ny", "CCCCCCCCCCCCMMMMMMMCc"},
      {"x # y\n#z", "ccccccCC"},  // '#' not first on its line starts nothing
      {"  /**/ #if 1\n", "ccmmmmcCCCCCC"},
      {"a <b> \"c\"", "ccccccsss"},  // <...> is a header name only after #include
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.text), c.classes) << c.text;
  }
}

TEST(Lexer, FlagsSplicesAndStarts) {
  const std::string text = "a\\\nb/*x*/";
  const auto cls = Classify(text);
  EXPECT_EQ(cls[1], kCode | kSplice);
  EXPECT_EQ(cls[2], kCode | kSplice);
  EXPECT_EQ(cls[4], kComment | kStart);
  EXPECT_EQ(cls[5], kComment);
  EXPECT_EQ(SpliceAt("\\\r\nx", 0), 3u);
  EXPECT_EQ(SpliceAt("\\x", 0), 0u);
  EXPECT_EQ(SpliceAt("\\", 0), 0u);
}

// Trigraphs as the compiler reads them where it reads them: at the same length, '{' and a
// backslash last, '}' first. (The trigraphs here are written with an escaped '?', so that
// this file reads the same with and without them.)
TEST(Lexer, TrigraphsReplacedInPlace) {
  struct Case {
    const char* text;
    const char* replaced;
  };
  const Case cases[] = {
      {"int f(void) ?\?< return 1; ?\?>", "int f(void)   { return 1; }  "},
      {"?\?=define A ?\?/\n1", "  #define A   \\\n1"},
      {"t?\?(i?\?) ?\?' ?\?! ?\?-", "t  [i  ]   ^   |   ~"},
      {"?\?\?=", "?  #"},
      {"\"what?\?\" ?\?x ??", "\"what??\" ??x ??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrigraphsReplaced(c.text), c.replaced) << c.text;
    EXPECT_EQ(HasTrigraph(c.text), std::string_view(c.text) != c.replaced) << c.text;
  }
}

TEST(Lexer, LineOf) {
  EXPECT_EQ(LineOf("a\nb\nc", 0), 1);
  EXPECT_EQ(LineOf("a\nb\nc", 2), 2);
  EXPECT_EQ(LineOf("a\nb\nc", 99), 3);
}

}  // namespace
}  // namespace hookcc
