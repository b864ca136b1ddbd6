/*
 * Checks which identifier is found for a function and how a long one is shortened. The table rows
 * go through NameOf, which classifies a piece of source and asks FunctionName about its last '{',
 * so a row needs only the text up to the body. The other tests call FunctionName, the word check,
 * the hash and the shortening directly; expected short forms are built from Fnv1a32, whose own
 * values are pinned separately.
 */
#include "text/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/lexer.h"

namespace hookcc {
namespace {

// The name of the function whose body opens at the last '{' of `head`.
std::string NameOf(std::string_view head) {
  // Taking the last '{' lets a row hold earlier braces, such as those of a preceding function or
  // of `#define M(x) {`, before the head under test.
  return FunctionName(head, Classify(head), head.rfind('{'));
}

// An empty `name` means that the walk back from the brace must end without an identifier.
struct Case {
  const char* head;
  const char* name;
};

TEST(Names, TheIdentifierBeforeTheParameterList) {
  // Old-style rows start the walk at a ';'. In the `cb` row the ')' after `void` is followed by
  // ';' and the one after `*f` by '(', so both are passed over; the ')' of `cb(f)` is followed by
  // the word `int` and ends the identifier list.
  const Case cases[] = {
      {"int f(void) {", "f"},
      {"static int\nsquare (int x)\n{", "square"},
      {"D(int) foo(void) {", "foo"},  // hookgen records "oo"
      {"EXPORT(void) lib_free(void *p) {", "lib_free"},
      {"CJSON_PUBLIC(cJSON *) cJSON_Parse(const char *value) {", "cJSON_Parse"},
      {"char *word(void) {", "word"},  // hookgen records "*word"
      {"char **words(void) {", "words"},
      {"const char * const *table(int i) {", "table"},
      {"int (*handler(int sig))(int) {", "handler"},
      {"void (*(*pick(int k))(void))(int) {", "pick"},
      {"int (*rows(void))[3] {", "rows"},
      {"int (name)(void) {", "name"},
      {"__attribute__((noinline)) static int before(int x) {", "before"},
      {"static int after(int x) __attribute__((cold)) {", "after"},
      {"int two(int x) __attribute__((cold)) __attribute__((used)) {", "two"},
      {"int lab(void) __asm__(\"other\") {", "lab"},
      {"[[nodiscard]] int c23(void) [[deprecated]] {", "c23"},
      {"int annotated(void) NOEXCEPT {", "annotated"},
      {"int add(a, b)\nint a;\nint b;\n{", "add"},                            // old style
      {"int cb(f)\nint (*f)(void);\n{", "cb"},                                // old style
      {"char *knr(p)\nregister char *p __attribute__((unused));\n{", "knr"},  // old style
      {"int g(void) { return 1; }\nchar *h(void)\n{", "h"},
      {"int spl\\\nit(void) {", "split"},  // a line splice inside the name
      {"int f(void)\n#ifdef X\n#endif\n{", "f"},
      {"#define M(x) {\nint real(int x) {", "real"},
      {"int $dollar(void) {", "$dollar"},
      {"int f(int a /* ) */, char *s) {", "f"},
      {"int paren(void) __asm__(\")\") {", "paren"},  // a ')' inside a literal
      {"FN(handler) {", "FN"},                        // a head made by a macro: the macro's name
      {"x = 1; {", ""},
      {"int a[3] {", ""},
      {"(1) {", ""},
      {"{", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.head), c.name) << c.head;
}

TEST(Names, OutOfRangeBrace) {
  const std::string text = "int f(void) {";
  EXPECT_EQ(FunctionName(text, Classify(text), text.size()), "");
  // Offset 12 is the '{' of this 13-byte text, so here the empty result comes from the class
  // vector, whose size differs from the text's.
  EXPECT_EQ(FunctionName(text, {}, 12), "");
}

TEST(Names, AnnotationWordsAreTheAttributeAsmAndPragmaWords) {
  for (const char* w :
       {"__attribute__", "__attribute", "__declspec", "__asm__", "__asm", "asm", "_Pragma"}) {
    EXPECT_TRUE(IsAnnotationWord(w)) << w;
  }
  // Near misses: the comparison covers the whole word and is case-sensitive, so one underscore
  // more or less must fail.
  for (const char* w : {"", "attribute", "__attribute___", "_asm", "ASM", "asm_", "__extension__",
                        "inline", "_Pragma_", "declspec"}) {
    EXPECT_FALSE(IsAnnotationWord(w)) << w;
  }
}

TEST(Names, Fnv1a32) {
  // The published test values of 32-bit FNV-1a.
  EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(Names, ShortFormsOfLongNames) {
  // The lengths sit on both sides of the limit: 31 bytes are kept whole, 32 are the fewest that
  // get shortened.
  const std::string n31(31, 'a'), n32(32, 'a'), n60(60, 'b');
  EXPECT_EQ(RecordedName("f"), "f");
  EXPECT_EQ(RecordedName(n31), n31);
  // Room for six digits and the terminator; the 24-bit mask keeps the value from needing more
  // digits.
  char hex[8];
  snprintf(hex, sizeof hex, "%06x", Fnv1a32(n32) & 0xffffffu);
  EXPECT_EQ(RecordedName(n32), std::string(24, 'a') + "~" + hex);
  snprintf(hex, sizeof hex, "%06x", Fnv1a32(n60) & 0xffffffu);
  EXPECT_EQ(RecordedName(n60), std::string(24, 'b') + "~" + hex);
  EXPECT_EQ(RecordedName(n60).size(), kMaxRecordedName);
  // Names that share their first 31 (or 24) bytes stay distinct.
  const std::string a = "print_number_should_print_negative_integers";
  // Both names begin with the same 35 bytes, so their kept 24 bytes are equal and only the hash
  // digits can differ.
  const std::string b = "print_number_should_print_negative_reals";
  EXPECT_NE(RecordedName(a), RecordedName(b));
  EXPECT_TRUE(RecordedName(a).starts_with("print_number_should_prin~")) << RecordedName(a);
  std::set<std::string> forms;
  // All of these share their first 24 bytes too, so 1000 distinct forms mean 1000 distinct 24-bit
  // hash values.
  for (int i = 0; i < 1000; ++i) forms.insert(RecordedName(n32 + std::to_string(i)));
  EXPECT_EQ(forms.size(), 1000u);
}

}  // namespace
}  // namespace hookcc
