/*
 * Checks how hookgen's entry declarations are rewritten and which definitions the result relies
 * on. The rewriting cases spell their input with E and X, put the prologue before it, run
 * ApplyForm and look at what follows the prologue. Short names are compared exactly, while the
 * long ones are searched for by prefix, since their last eight characters are not spelled out
 * here.
 */
#include "form.h"

#include <gtest/gtest.h>

#include <string>

#include "inserted_text.h"

namespace hookcc {
namespace {

// hookgen's entry declaration for `name`, as it writes it.
std::string E(const std::string& name) {
  return std::string(inserted::kEntryOpen) + name + std::string(inserted::kEntryClose);
}
const std::string X(inserted::kExitCall);

TEST(Form, EntryDeclarationsNameTheFunctionsOwnIdentifier) {
  // Both names begin with the same 31 characters, print_number_should_print_negat, so the names
  // given to E are equal and only the function heads tell them apart.
  const std::string long_a = "print_number_should_print_negative_integers";
  const std::string long_b = "print_number_should_print_negative_reals";
  const struct {
    std::string output;  // after the prologue, as hookgen writes it
    std::string want;
  } cases[] = {
      {"D(int) foo(void) {" + E("oo") + X + "}",
       "D(int) foo(void) {" + EntryDeclaration("foo") + X + "}"},
      {"char *word(void) {" + E("*word") + " " + X + "}",
       "char *word(void) {" + EntryDeclaration("word") + " " + X + "}"},
      {"int " + long_a + "(void){" + E(long_a.substr(0, 31)) + X + "}\nint " + long_b + "(void){" +
           E(long_b.substr(0, 31)) + X + "}",
       "int " + long_a + "(void){" +
           EntryDeclaration("print_number_should_prin~" + std::string(8, '?')) + X + "}"},
      // No identifier to be found: hookgen's name stays.
      {"M 1x(void) {" + E("1x") + X + "}", "M 1x(void) {" + EntryDeclaration("1x") + X + "}"},
      {"int x;", "int x;"},
  };
  for (const auto& c : cases) {
    const std::string in = std::string(inserted::kPrologue) + c.output;
    const std::string got = ApplyForm(in);
    ASSERT_TRUE(got.starts_with(inserted::kPrologue)) << c.output;
    // A '?' in want only selects the search below; the text of such a row is never compared.
    if (c.want.find('?') == std::string::npos) {
      EXPECT_EQ(got.substr(inserted::kPrologue.size()), c.want) << c.output;
      continue;
    }
    // Long names: two distinct short forms with the readable prefix.
    const size_t a = got.find("(\"print_number_should_prin~");
    const size_t b = got.find("(\"print_number_should_prin~", a + 1);
    ASSERT_NE(a, std::string::npos) << got;
    ASSERT_NE(b, std::string::npos) << got;
    // The 35 characters are the parenthesis and quote, the 25 of the prefix up to '~', and the 8
    // that must differ.
    EXPECT_NE(got.substr(a, 35), got.substr(b, 35)) << got;
    EXPECT_EQ(got.find(inserted::kEntryOpen), std::string::npos) << got;
  }
}

TEST(Form, DefinitionsChooseTheFormByTheCompiler) {
  const std::string_view d = FormDefinitions();
  EXPECT_TRUE(d.starts_with("#if defined(__GNUC__)\n"));
  EXPECT_NE(d.find("__cleanup__(__hookcc_exit)"), std::string::npos);
  EXPECT_NE(d.find("#else\n#define __hookcc_scope\n#endif\n"), std::string::npos);
  EXPECT_EQ(EntryDeclaration("f"), "unsigned int __x __hookcc_scope=DbxEnterFunc(\"f\");");
}

}  // namespace
}  // namespace hookcc
