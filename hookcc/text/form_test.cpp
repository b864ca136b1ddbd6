/*
 * Checks that hookgen's entry declarations are rewritten to carry each function's own identifier,
 * and that the definitions choose the cleanup form by compiler. The rewriting cases send a source
 * text and imitated hookgen output through FindFunctions, Align, Tie and Apply. Results are
 * compared as text; nothing is compiled.
 */
#include "text/form.h"

#include <gtest/gtest.h>

#include <string>

#include "inserted_text.h"
#include "text/functions.h"
#include "text/insertions.h"
#include "text/names.h"

namespace hookcc {
namespace {

// The compiled copy's text (after the prologue) for `text` as hookgen writes it, the
// insertions put in by the seam.
std::string Compiled(const std::string& text, const std::string& output) {
  const std::vector<Function> functions = FindFunctions(text);
  std::vector<Insertion> ins;
  size_t bad = 0;
  // The cases omit the prologue, so it is put in front for Align and cut off the result again by
  // its length.
  const std::string out = std::string(inserted::kPrologue) + output;
  EXPECT_TRUE(Align(text, out, &ins, &bad)) << output;
  Tie(functions, &ins);
  return Apply(text, ins, functions, [](const Insertion&) { return true; })
      .substr(inserted::kPrologue.size());
}

// hookgen's entry declaration for `name`, as it writes it.
std::string E(const std::string& name) {
  return std::string(inserted::kEntryOpen) + name + std::string(inserted::kEntryClose);
}
const std::string X(inserted::kExitCall);

TEST(Form, EntryDeclarationsNameTheFunctionsOwnIdentifier) {
  // Both names begin with the same 31 characters, "print_number_should_print_negat", so hookgen's
  // shortened names below are equal and only the source text tells the functions apart.
  const std::string la = "print_number_should_print_negative_integers";
  const std::string lb = "print_number_should_print_negative_reals";
  const struct {
    std::string text;
    std::string hookgen;  // hookgen's output for it, after the prologue
    // Only the names and form of entries change ("oo" to "foo", "*word" to "word"); exit calls
    // stay.
    std::string want;
  } cases[] = {
      {"D(int) foo(void) {}", "D(int) foo(void) {" + E("oo") + X + "}",
       "D(int) foo(void) {" + EntryDeclaration("foo") + X + "}"},
      {"char *word(void) { }", "char *word(void) {" + E("*word") + " " + X + "}",
       "char *word(void) {" + EntryDeclaration("word") + " " + X + "}"},
      {"int " + la + "(void){}\nint " + lb + "(void){}",
       "int " + la + "(void){" + E(la.substr(0, 31)) + X + "}\nint " + lb + "(void){" +
           E(lb.substr(0, 31)) + X + "}",
       "int " + la + "(void){" + EntryDeclaration(RecordedName(la)) + X + "}\nint " + lb +
           "(void){" + EntryDeclaration(RecordedName(lb)) + X + "}"},
      {"int x;", "int x;", "int x;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compiled(c.text, c.hookgen), c.want) << c.text;
  EXPECT_NE(RecordedName(la), RecordedName(lb));
}

TEST(Form, DefinitionsChooseTheFormByTheCompiler) {
  const std::string_view d = FormDefinitions();
  EXPECT_TRUE(d.starts_with("#if defined(__GNUC__)\n"));
  EXPECT_NE(d.find("__cleanup__(__hookcc_exit)"), std::string::npos);
  // Without the attribute the macro must still exist, empty, because EntryDeclaration writes
  // __hookcc_scope unconditionally.
  EXPECT_NE(d.find("#else\n#define __hookcc_scope\n#endif\n"), std::string::npos);
  EXPECT_EQ(EntryDeclaration("f"), "unsigned int __x __hookcc_scope=DbxEnterFunc(\"f\");");
}

}  // namespace
}  // namespace hookcc
