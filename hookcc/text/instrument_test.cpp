#include "text/instrument.h"

#include <gtest/gtest.h>

#include "text/check.h"

namespace hookcc {
namespace {

TEST(Instrument, CompiledTextPutsTheLineDirectiveAfterThePrologue) {
  const std::string out = std::string(kPrologue) + "int x;\n";
  const std::string text = CompiledText("src/a.c", out);
  EXPECT_TRUE(text.starts_with(kPrologue));
  EXPECT_TRUE(text.ends_with("\n#line 1 \"src/a.c\"\nint x;\n")) << text;
  EXPECT_NE(text.find("#define DbxEnterFunc(s)"), std::string::npos);
}

TEST(Instrument, CompiledTextKeepsAByteOrderMarkFirst) {
  const std::string out = std::string(kPrologue) + "int x;\n";
  const std::string text = CompiledText("a.c", out, kByteOrderMark);
  EXPECT_TRUE(text.starts_with(std::string(kByteOrderMark) + std::string(kPrologue))) << text;
  EXPECT_EQ(text.find(kByteOrderMark, 1), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n#line 1 \"a.c\"\nint x;\n")) << text;
}

}  // namespace
}  // namespace hookcc
