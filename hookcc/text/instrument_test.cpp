#include "text/instrument.h"

#include <gtest/gtest.h>

#include "text/check.h"
#include "text/form.h"

namespace hookcc {
namespace {

// hookgen's prologue and the form's definitions go before the marker of the source's first
// line: after the compiler's own definitions and the -include files, which they need.
TEST(Instrument, CompiledExpandedTextPutsThePrologueBeforeTheSourcesFirstLine) {
  const std::string expanded =
      "# 0 \"a.c\"\n# 0 \"<built-in>\"\n#define __GNUC__ 12\n# 1 \"a.c\"\nint x;\n";
  const size_t at = expanded.find("# 1 \"a.c\"");
  const std::string out = std::string(kPrologue) + expanded;
  const std::string text = CompiledExpandedText(out, at);
  EXPECT_TRUE(text.starts_with(expanded.substr(0, at) + std::string(kPrologue))) << text;
  EXPECT_TRUE(text.ends_with(std::string(FormDefinitions()) + "# 1 \"a.c\"\nint x;\n")) << text;
  EXPECT_EQ(text.find("__hookcc_name"), std::string::npos);
  // Names formed by macros bring the definitions that stringize their expansion.
  const std::string named = CompiledExpandedText(out, at, true);
  EXPECT_TRUE(named.ends_with(std::string(FormDefinitions()) +
                              std::string(ExpandedNameDefinitions()) + "# 1 \"a.c\"\nint x;\n"))
      << named;
}

}  // namespace
}  // namespace hookcc
