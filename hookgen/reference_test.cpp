#include "reference.h"

#include <gtest/gtest.h>

#include "inserted_text.h"

namespace hookgen {
namespace {

// The literal rendering keeps its own copy of what is inserted and of the delimiters, so
// that it stays an independent yardstick; the copy must say what the one definition says.
TEST(ReferenceTest, OwnCopyOfTheInsertedTextAgreesWithTheOneDefinition) {
  EXPECT_EQ(reference::kPrologue, inserted::kPrologue);
  EXPECT_EQ(reference::kEntryOpen, inserted::kEntryOpen);
  EXPECT_EQ(reference::kEntryClose, inserted::kEntryClose);
  EXPECT_EQ(reference::kExitCall, inserted::kExitCall);
  EXPECT_EQ(reference::kReturnOpen, inserted::kReturnOpen);
  EXPECT_EQ(reference::kReturnClose, inserted::kReturnClose);
  EXPECT_EQ(reference::kMaxName, inserted::kMaxName);
  EXPECT_EQ(reference::kDelimiters, inserted::kDelimiters);
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const bool blank = reference::kBlanks.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(blank, inserted::IsBlank(c)) << "byte " << b;
  }
}

}  // namespace
}  // namespace hookgen
