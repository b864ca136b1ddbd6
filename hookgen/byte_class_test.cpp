/*
 * Holds each form of the classifier that the build and the processor offer to one slow model.
 * Random text is cut into windows; each window goes through the model first and then through the
 * forms, and the five masks are compared, once for top level and once for a body. Handmade windows
 * then move a word across the end of the block, the class table is checked for all 256 byte
 * values, and the parenthesis search is compared with a plain loop. The generators have fixed
 * seeds, so a failing round comes back on the next run.
 */
#include "byte_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "inserted_text.h"
#include "stream.h"

namespace hookgen {

// Shows the five masks in hexadecimal when a comparison fails.
void PrintTo(const Classes& c, std::ostream* os) {
  *os << std::hex << "{blank " << c.blank << ", dquote " << c.dquote << ", stop " << c.stop
      << ", open " << c.open << ", close " << c.close << "}" << std::dec;
}

namespace {

// The classes of q[0..63] worked out byte by byte from their definition.
template <Region kRegion>
Classes Expected(const unsigned char* q) {
  const char open = kRegion == Region::kTopLevel ? '(' : '{';
  const char close = kRegion == Region::kTopLevel ? ')' : '}';
  Classes c{};
  for (int i = 0; i < 64; ++i) {
    // The 1 has to be 64 bits wide before the shift, since bits 32 to 63 do not fit in an int.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (inserted::IsBlank(q[i])) c.blank |= bit;
    if (q[i] == '"') c.dquote |= bit;
    // The comparison takes six bytes, so byte 63 looks as far as q[68], five past the block. Only
    // the first byte of the word gets a bit: "returnreturn" from byte 0 on sets bits 0 and 6.
    if (q[i] == '\'' || std::memcmp(q + i, "return", 6) == 0) c.stop |= bit;
    if (q[i] == open) c.open |= bit;
    if (q[i] == close) c.close |= bit;
  }
  return c;
}

// Random text thick with the bytes that are classified and with near misses of "return"
// ("retur n", "rexxxn"), so that every class turns up in most windows.
std::vector<unsigned char> RandomText(std::mt19937_64& rng, std::size_t size) {
  // Neighbours of a class are listed as well as its members: 0x08 and 0x0E lie just outside the
  // blanks 0x09 to 0x0D, 0x1F and '!' on either side of the space, and 0x89 and 0xA0 are tab and
  // space with the top bit set. The zero byte needs the count form, because a string made from a
  // literal would end before it.
  static const std::vector<std::string> kPieces = {"return",
                                                   "retur",
                                                   "eturn",
                                                   "rexxxn",
                                                   "r",
                                                   "e",
                                                   "n",
                                                   " ",
                                                   "\t",
                                                   "\n",
                                                   "\v",
                                                   "\f",
                                                   "\r",
                                                   "\x08",
                                                   "\x0E",
                                                   "\"",
                                                   "'",
                                                   "(",
                                                   ")",
                                                   "{",
                                                   "}",
                                                   "\\",
                                                   std::string(1, '\0'),
                                                   "\xFF",
                                                   "\xDD",
                                                   "\x89",
                                                   "\xA0",
                                                   "x",
                                                   ";",
                                                   "\x1F",
                                                   "!",
                                                   "a b"};
  std::vector<unsigned char> text;
  while (text.size() < size) {
    // One draw in four is a byte of any value, so that bytes missing from the list turn up too.
    if (rng() % 4 == 0) {
      text.push_back(static_cast<unsigned char>(rng()));
    } else {
      const std::string& p = kPieces[rng() % kPieces.size()];
      text.insert(text.end(), p.begin(), p.end());
    }
  }
  // The last piece may run past the wanted size and is then cut.
  text.resize(size);
  return text;
}

// Needs kClassifyReads readable bytes at q. The checks are EXPECTs, so one call reports every form
// that disagrees and not just the first.
template <Region kRegion>
void CheckFormsAgree(const unsigned char* q, const char* region) {
  const Classes want = Expected<kRegion>(q);
  EXPECT_EQ(ClassifyBytes<kRegion>(q), want) << region << ": byte loop";
#if defined(__SSE2__)
  EXPECT_EQ(Classify16<kRegion>(q), want) << region << ": 16-byte vectors";
#endif
#if defined(HOOKGEN_AVX2)
  // A processor without AVX2 would stop at an illegal instruction in this form.
  if (kHasAvx2) {
    EXPECT_EQ(Classify32<kRegion>(q), want) << region << ": 32-byte vectors";
  }
#endif
  EXPECT_EQ(Classify<kRegion>(q), want) << region << ": the form in use";
  EXPECT_EQ(ClassifyPortable<kRegion>(q), want) << region << ": the portable form";
}

// Windows at every alignment of random text: the forms read their 64 bytes and the
// lookahead after them with loads of 16 and 32 bytes that need not be aligned.
TEST(ClassifyTest, EveryFormGivesTheDefinedClassesOnRandomWindows) {
  std::mt19937_64 rng(64);
  for (int round = 0; round < 200; ++round) {
    const std::vector<unsigned char> text = RandomText(rng, 512);
    // The last window starts at 432 at the latest, since 432 + 80 = 512. Steps of 1 to 9 bytes
    // make neighbouring windows overlap.
    for (std::size_t at = 0; at + kClassifyReads <= text.size(); at += 1 + rng() % 9) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " offset " << at);
      CheckFormsAgree<Region::kTopLevel>(text.data() + at, "top level");
      CheckFormsAgree<Region::kBody>(text.data() + at, "body");
      // EXPECT does not end the test, so without this a broken form would be reported for window
      // after window.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// "return" at each of the 64 positions, overlapping the end of the 64 bytes classified,
// and cut short by the end of the lookahead.
TEST(ClassifyTest, ReturnAtEveryPositionIsOneStop) {
  for (int i = 0; i < 64; ++i) {
    // "returm" differs only in its last byte, which for i = 63 is q[68], the end of the lookahead.
    // "eturn" lacks the first byte, the one that would get the bit.
    for (const char* word : {"return", "returm", "eturn"}) {
      unsigned char q[kClassifyReads];
      std::memset(q, 'x', sizeof q);
      std::memcpy(q + i, word, std::strlen(word));
      SCOPED_TRACE(::testing::Message() << word << " at " << i);
      CheckFormsAgree<Region::kTopLevel>(q, "top level");
      CheckFormsAgree<Region::kBody>(q, "body");
      const bool stop = std::strcmp(word, "return") == 0;
      // Stated without Expected, so that a mistake in the model shows up here: the filling has no
      // stop byte, which leaves bit i alone or nothing.
      EXPECT_EQ(ClassifyBytes<Region::kBody>(q).stop, stop ? std::uint64_t{1} << i : 0);
    }
  }
}

TEST(ByteClassTest, TableAgreesWithTheInsertedTextsBlanksAndDelimiters) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ((kClass[c] & kBlankBit) != 0, inserted::IsBlank(c));
    // Each byte has exactly one of kBlankBit and kNonBlankBit.
    EXPECT_EQ((kClass[c] & kNonBlankBit) != 0, !inserted::IsBlank(c));
    EXPECT_EQ((kClass[c] & kDelimBit) != 0, inserted::IsDelimiter(c));
    EXPECT_EQ((kClass[c] & kParenBit) != 0, c == '(' || c == ')');
    EXPECT_EQ((kClass[c] & kStringBit) != 0, c == '"' || c == '\\');
    EXPECT_EQ((kClass[c] & kTopStopBit) != 0, c == '(' || c == '\'');
    EXPECT_EQ((kClass[c] & kBodyStopBit) != 0, c == '{' || c == '}' || c == '\'');
    EXPECT_EQ(IsBlank(b), inserted::IsBlank(c));
  }
  // The two markers are not bytes, so IsBlank has to turn them down before it looks into the
  // table.
  EXPECT_FALSE(IsBlank(kEndOfInput));
  EXPECT_FALSE(IsBlank(kNoChar));
}

TEST(FindParenTest, BothFormsFindTheFirstParenthesisOnRandomWindows) {
  std::mt19937_64 rng(41);
  for (int round = 0; round < 2000; ++round) {
    const std::vector<unsigned char> text = RandomText(rng, 160);
    const std::size_t from = rng() % 40;
    // The + 1 lets the range be empty or reach the end of the text. Lengths of 0 to 160 exercise
    // both the 16-byte steps and the byte loop behind them: 37 bytes without a parenthesis take
    // two steps and five single bytes.
    const std::size_t to = from + rng() % (text.size() - from + 1);
    const unsigned char* p = text.data() + from;
    const unsigned char* e = text.data() + to;
    const unsigned char* want = p;
    while (want < e && *want != '(' && *want != ')') ++want;
    // With no parenthesis in the range the answer is e, even if one follows right after it.
    ASSERT_EQ(FindParenBytes(p, e) - p, want - p) << "round " << round;
    ASSERT_EQ(FindParen(p, e) - p, want - p) << "round " << round;
  }
}

}  // namespace
}  // namespace hookgen
