/*
 * Checks the scanner by exact output, first against a table of hand-worked cases and then against
 * reference::Instrument on generated text. The table is run through the reference too, so the
 * oracle is tied to the same hand-worked outputs before the generated tests lean on it. Expected
 * outputs are put together from P, X, R and E, which take their wording from the inserted texts.
 * Most tests repeat with several input block sizes, because the output must not depend on where
 * the input happens to be cut.
 */
#include "scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inserted_text.h"
#include "reference.h"
#include "stream.h"

namespace hookgen {
namespace {

using namespace std::string_literals;
using inserted::kEntryClose;
using inserted::kEntryOpen;
using inserted::kExitCall;
using inserted::kPrologue;
using inserted::kReturnOpen;

// Starts every expected output, that of empty input included, because Parse inserts the prologue
// before it reads a byte.
const std::string P(kPrologue);
const std::string X(kExitCall);
// Holds only the opening half of a rewrite. The cases spell the closing half as a plain '}' after
// the ';', so "return 1;" is expected as R + " 1;}". A change to kReturnClose therefore means
// editing the cases by hand.
const std::string R = std::string(kReturnOpen) + "return";
// Does not shorten the name: a case with a longer token must pass the 31 bytes it expects. An
// empty name puts the two halves side by side, which is what a literal before the '(' gives.
std::string E(const std::string& name) {
  return std::string(kEntryOpen) + name + std::string(kEntryClose);
}

// Compares two outputs and, when they differ, shows where, without printing megabytes.
::testing::AssertionResult SameText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // Stops at the first differing byte or at the end of the shorter text, so if one output is a
  // prefix of the other, the reported offset is the shorter size.
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Shows 80 bytes starting up to 40 before the difference: for i = 100 that is bytes 60 to 139.
  // The test for i < 40 keeps the unsigned subtraction from wrapping, and since from <= i <= both
  // sizes, substr cannot throw.
  std::size_t from = i < 40 ? 0 : i - 40;
  return ::testing::AssertionFailure()
         << "outputs differ at byte " << i << " (sizes " << got.size() << " and " << want.size()
         << ")\n  got:  " << ::testing::PrintToString(got.substr(from, 80))
         << "\n  want: " << ::testing::PrintToString(want.substr(from, 80));
}

// One input with its full expected output; `what` is printed when the case fails. The texts are
// std::string and not char pointers so that they can hold byte 0.
struct Golden {
  const char* what;
  std::string in;
  std::string out;
};

// Input text and the exact output, worked out by hand from the scanning rules.
std::vector<Golden> DriverAndNameCases() {
  // A delimiter ends one token and begins the next: "int **f(" is read as "int", "*", "*f", hence
  // the name "*f". In the old-style body with an if block, the byte after "f(a) " is 'i', so f
  // gets no entry; "if (a) {" is then met at top level and counts as a body named "if". The
  // literals with 0xDD and 0xFF are split in two because a hex escape would otherwise take the
  // following 'b' or 'f' as another digit.
  return {
      // Driver: bodies and non-bodies.
      {"empty input", "", P},
      {"prototype", "int f(void);\n", P + "int f(void);\n"},
      {"body on its own lines", "void f()\n{\n  g();\n}\n",
       P + "void f()\n{" + E("f") + "\n  g();\n" + X + "}\n"},
      {"brace after tab and newline", "f(x)\n\t{}", P + "f(x)\n\t{" + E("f") + X + "}"},
      {"carriage return is a blank", "f()\r\n{}", P + "f()\r\n{" + E("f") + X + "}"},
      {"nested blocks copied unchanged", "f(){if(a){b;}}",
       P + "f(){" + E("f") + "if(a){b;}" + X + "}"},
      {"comment between ) and {", "f() /* c */ {return 1;}", P + "f() /* c */ {return 1;}"},
      {"struct with function-pointer member", "struct s { int (*fp)(void); };",
       P + "struct s { int (*fp)(void); };"},
      {"parenthesised declarator", "void (*f)(void) {}", P + "void (*f)(void) {}"},
      {"function-like macro", "#define M(x) { g(x); }",
       P + "#define M(x) {" + E("M") + " g(x); " + X + "}"},
      {"old-style definition", "int f(a)\nint a;\n{\n  return a;\n}\n",
       P + "int f(a)\nint a;\n{\n  " + R + " a;}\n}\n"},
      {"if block in old-style body", "int f(a) int a; { if (a) { return 1; } }",
       P + "int f(a) int a; { if (a) {" + E("if") + " " + R + " 1;} " + X + "} }"},
      {"surplus brace ends body", "f(){}} g(){}",
       P + "f(){" + E("f") + X + "}} g(){" + E("g") + X + "}"},
      {"group followed by a literal", "f()\"{\"", P + "f()\"{\""},

      // Names.
      {"asterisk glued to the name", "int *f(void){}", P + "int *f(void){" + E("*f") + X + "}"},
      {"asterisk glued to the type", "int* f(void){}", P + "int* f(void){" + E("f") + X + "}"},
      {"two asterisks give one", "int **f(){}", P + "int **f(){" + E("*f") + X + "}"},
      {"name of 31 bytes", std::string(31, 'n') + "(){}",
       P + std::string(31, 'n') + "(){" + E(std::string(31, 'n')) + X + "}"},
      {"name cut to 31 bytes", std::string(40, 'a') + "(){}",
       P + std::string(40, 'a') + "(){" + E(std::string(31, 'a')) + X + "}"},
      {"name after a string literal is empty", "x \"s\"(){}", P + "x \"s\"(){" + E("") + X + "}"},
      {"quote that starts the input is token text", "\"s\"(){}",
       P + "\"s\"(){" + E("\"s\"") + X + "}"},
      {"0xDD ends a token",
       "a\xDD"
       "b(){}",
       P +
           "a\xDD"
           "b(){" +
           E("\xDD"
             "b") +
           X + "}"},
      {"0xFF is ordinary",
       "\xFF"
       "f(){}",
       P +
           "\xFF"
           "f(){" +
           E("\xFF"
             "f") +
           X + "}"},
  };
}

std::vector<Golden> ReturnAndLiteralCases() {
  // ';' does not end a token, so "x;return" is one token and stays as it is, while the blank in
  // "x; return" sets "return" apart. A double quote opens a literal only where a token would
  // start: in s="}" it belongs to the token, and the '}' closes the body. For 'ab' the scanner
  // takes 'ab as one literal and then ' f as the next, so the '(' follows a literal and the name
  // is empty.
  return {
      // Return statements.
      {"return in a body", "int f(int x)\n{\n  return x * x;\n}\n",
       P + "int f(int x)\n{" + E("f") + "\n  " + R + " x * x;}\n" + X + "}\n"},
      {"return first in a body", "f(){return;}", P + "f(){" + E("f") + R + ";}" + X + "}"},
      {"return in a nested block", "f(){if(a){return 1;}}",
       P + "f(){" + E("f") + "if(a){" + R + " 1;}}" + X + "}"},
      {"return after a nested block", "f(){{}return 1;}",
       P + "f(){" + E("f") + "{}" + R + " 1;}" + X + "}"},
      {"return directly after ';' is not seen", "f(){x;return 1;}",
       P + "f(){" + E("f") + "x;return 1;" + X + "}"},
      {"return after '; ' is seen", "f(){x; return 1;}",
       P + "f(){" + E("f") + "x; " + R + " 1;}" + X + "}"},
      {"return at top level", "return a;", P + R + " a;}"},
      {"return then end of input", "return", P + R + ";}"},
      {"return and text then end of input", "return x", P + R + " x;}"},
      {"return after a character literal", "x='a'return 1;", P + "x='a'" + R + " 1;}"},
      {"two returns in a row", "return;return;", P + R + ";}" + R + ";}"},
      {"blanks after the rewrite", "return 1;  \n x", P + R + " 1;}  \n x"},
      {"longer words are not return", "returnx; return_; Return; returns;",
       P + "returnx; return_; Return; returns;"},
      {"return in a comment", "/* return here */ int x;", P + "/* " + R + " here */ int x;}"},
      {"return in a macro", "#define RET return 0;", P + "#define RET " + R + " 0;}"},
      {"semicolon in a string ends the rewrite", "return \"a;b\";", P + R + " \"a;}b\";"},
      {"return inside a string is text", "x \"return 1;\" y", P + "x \"return 1;\" y"},

      // Literals.
      {"escaped quote in a character literal", "c='\\'';", P + "c='\\'';"},
      {"brace in a character literal", "f(){c='{';}", P + "f(){" + E("f") + "c='{';" + X + "}"},
      {"brace in a recognised string", "f(){s= \"}\";}",
       P + "f(){" + E("f") + "s= \"}\";" + X + "}"},
      {"brace in an unrecognised string", "f(){s=\"}\";}",
       P + "f(){" + E("f") + "s=\"" + X + "}\";}"},
      {"adjacent strings", "x \"a\"\"(\" f(){}", P + "x \"a\"\"(\" f(){" + E("f") + X + "}"},
      {"escaped quote in a string", "x \"a\\\"(\" f(){}",
       P + "x \"a\\\"(\" f(){" + E("f") + X + "}"},
      {"two backslashes then the closing quote", "x \"a\\\\\" f(){}",
       P + "x \"a\\\\\" f(){" + E("f") + X + "}"},
      {"character literal is always three characters", "x 'ab' f(){}",
       P + "x 'ab' f(){" + E("") + X + "}"},
      {"closing parenthesis in a literal ends the group", "f(')'){}", P + "f(')'){}"},
      {"opening parenthesis in a literal opens a level", "f('('){}", P + "f('('){}"},

      // Parenthesised groups.
      {"nested groups", "int f(int (*g)(int), int h[2])\n{}",
       P + "int f(int (*g)(int), int h[2])\n{" + E("f") + X + "}"},
      {"blanks after an inner group", "f((a) (b) ) {}", P + "f((a) (b) ) {" + E("f") + X + "}"},
  };
}

std::vector<Golden> EndAndByteCases() {
  // A body cut off by the end of input gets its entry but no exit call, since that is written only
  // at the closing '}'. Texts with byte 0 need the s suffix: converting from a plain char pointer
  // would stop at the first 0 and silently shorten the case.
  return {
      // End of input in every open construct.
      {"in a group", "f(a", P + "f(a"},
      {"after a group", "f()", P + "f()"},
      {"after a group and blanks", "f() \n", P + "f() \n"},
      {"in a body", "f(){ g(", P + "f(){" + E("f") + " g("},
      {"in nested blocks", "f(){{{", P + "f(){" + E("f") + "{{"},
      {"in a string", "x \"abc", P + "x \"abc"},
      {"after a backslash in a string", "x \"a\\", P + "x \"a\\"},
      {"in a character literal", "x 'a", P + "x 'a"},
      {"after a backslash in a character literal", "x '\\", P + "x '\\"},
      {"right after an opening quote", "x '", P + "x '"},
      {"no final line end", "f(){}", P + "f(){" + E("f") + X + "}"},

      // Byte 0 is an ordinary byte.
      {"0 alone", "\0"s, P + "\0"s},
      {"0 in a name, a group and a body", "f\0g(a\0){x\0;}"s,
       P + "f\0g(a\0){"s + E("f\0g"s) + "x\0;"s + X + "}"},
      {"0 before return", "\0return x;"s, P + "\0return x;"s},
      {"0 after return", "return\0;"s, P + "return\0;"s},
      {"0 in a string and a character literal", "x \"a\0b\" '\0' y"s, P + "x \"a\0b\" '\0' y"s},
      {"0 as a blank's neighbour", "return \0;"s, P + R + " \0;}"s},

      // Blanks, 0x1A.
      {"0x1A is ordinary", "a\x1A b", P + "a\x1A b"},
      {"all six blanks", "a \t\n\v\f\rb(){}", P + "a \t\n\v\f\rb(){" + E("b") + X + "}"},
  };
}

const std::vector<Golden>& GoldenTable() {
  // Built on the first call and then shared. The calls come from running tests, by which time the
  // namespace-scope strings P, X and R used in the cases have been initialised.
  static const std::vector<Golden> table = [] {
    std::vector<Golden> all;
    for (auto group : {DriverAndNameCases, ReturnAndLiteralCases, EndAndByteCases}) {
      // The range-for keeps the returned vector alive for the whole loop, and its elements may be
      // moved from because nothing reads that vector afterwards.
      for (Golden& g : group()) all.push_back(std::move(g));
    }
    return all;
  }();
  return table;
}

// The parameter is the input block size passed to Instrument.
class GoldenTest : public ::testing::TestWithParam<std::size_t> {};

// Each case also runs with input blocks of a few bytes, so that every boundary between
// blocks falls inside a token, a literal, a group or a run of blanks somewhere.
TEST_P(GoldenTest, ExactOutputAtEveryBlockSize) {
  for (const Golden& g : GoldenTable()) {
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    EXPECT_TRUE(SameText(Instrument(g.in, GetParam()), g.out)) << g.what;
  }
}

// Size 1 puts a block boundary between every two bytes; SIZE_MAX hands over the whole input as one
// block, so no boundary falls inside it.
INSTANTIATE_TEST_SUITE_P(BlockSizes, GoldenTest,
                         ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                           std::size_t{7}, SIZE_MAX));

// The literal rendering that the generated inputs and the fuzz target are checked against
// must itself give the hand-worked outputs.
TEST(ReferenceTest, MatchesGoldenTable) {
  for (const Golden& g : GoldenTable()) {
    // If this fails, a mismatch in the generated tests may lie in the reference and not in the
    // scanner. The reference takes no block size, so one pass is enough.
    EXPECT_TRUE(SameText(reference::Instrument(g.in), g.out)) << g.what;
  }
}

TEST(LongTokenTest, TokenOf5000BytesIsCopiedWholeAndNamedBy31) {
  std::string name(5000, 'x');
  // Cycling letters make a lost or repeated byte shift the text visibly, which a run of one letter
  // would show only as a length. The 31 bytes kept run from 'a' to 'z' and on to 'e' (30 % 26 =
  // 4).
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  std::string in = "int " + name + "(void)\n{ return " + name + "; }\n";
  std::string want = P + "int " + name + "(void)\n{" + E(name.substr(0, 31)) + " " + R + " " +
                     name + ";} " + X + "}\n";
  // The long name fills bytes 4 to 5003 of the input, so blocks of 4096 bytes cut it once in the
  // middle.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, SIZE_MAX}) {
    EXPECT_TRUE(SameText(Instrument(in, chunk), want)) << "block size " << chunk;
  }
  EXPECT_TRUE(SameText(reference::Instrument(in), want));
}

// A million levels of parentheses and of braces: deeper than any call stack would take
// one frame per level.
TEST(DeepNestingTest, MillionLevelsOfParenthesesAndBraces) {
  const std::size_t n = 1000000;
  std::string in = "f(" + std::string(n, '(') + std::string(n, ')') + ") {" + std::string(n, '{') +
                   "return 1;" + std::string(n, '}') + "}";
  // The '}' that closes the rewrite goes only to the output and is not counted as a brace. The n
  // input braces after it bring the depth from n back to 0, and the last '}' finds 0, so the exit
  // call belongs before that one.
  std::string want = P + "f(" + std::string(n, '(') + std::string(n, ')') + ") {" + E("f") +
                     std::string(n, '{') + R + " 1;}" + std::string(n, '}') + X + "}";
  EXPECT_TRUE(SameText(Instrument(in), want));
}

TEST(DeepNestingTest, UnclosedLevelsAtEndOfInputAddNothing) {
  const std::size_t n = 1000000;
  // The input ends with n blocks and the body itself still open. The closing '}' of f is never
  // met, so the prologue and the entry for f are the only insertions.
  std::string in = "f(){" + std::string(n, '{') + "g(" + std::string(n, '(');
  EXPECT_TRUE(SameText(Instrument(in),
                       P + "f(){" + E("f") + std::string(n, '{') + "g(" + std::string(n, '(')));
}

struct Traced {
  std::string out;
  // The offset in `out` and the length of each inserted text, in the order of writing.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

Traced InstrumentTraced(std::string_view input, std::size_t chunk) {
  Traced t;
  InStream in(input, chunk);
  OutStream out(&t.out);
  // Has to come before Parse: the prologue is the first insertion, and its span would be missing
  // otherwise.
  out.TraceInsertions(&t.spans);
  Parse(in, out);
  // Parse does not flush and the destructor drops what is still buffered, so without this call the
  // tail of the output would be lost. EXPECT is used because ASSERT needs a function that returns
  // void.
  EXPECT_TRUE(out.Flush());
  return t;
}

// Random C-like text from pieces that hit the scanning rules: return words, names,
// asterisks, every delimiter that matters, quotes and backslashes, blanks, comments,
// preprocessor words, byte 0, 0xDD, 0xFF and a name longer than 31 bytes.
std::string Generate(std::mt19937_64& rng, std::size_t pieces) {
  // Pieces listed twice are drawn twice as often. Some open a quote, group or body without closing
  // it, so unbalanced input is common.
  static const std::vector<std::string> kPieces = {"return",
                                                   "return",
                                                   "return ",
                                                   " return",
                                                   "f",
                                                   "g1",
                                                   "name",
                                                   "*",
                                                   "**",
                                                   "(",
                                                   "(",
                                                   ")",
                                                   ")",
                                                   "{",
                                                   "{",
                                                   "}",
                                                   "}",
                                                   ";",
                                                   ";",
                                                   ",",
                                                   "'",
                                                   "\"",
                                                   "\\",
                                                   " ",
                                                   "  ",
                                                   "\n",
                                                   "\t",
                                                   "\r",
                                                   "/*",
                                                   "*/",
                                                   "#define ",
                                                   "x",
                                                   "\0"s,
                                                   "\xDD",
                                                   "\xFF",
                                                   "=",
                                                   "returnx",
                                                   "if",
                                                   "'a'",
                                                   "\"s\"",
                                                   "'\\''",
                                                   "\"a\\\"b\"",
                                                   std::string(40, 'L'),
                                                   "int ",
                                                   "f() {",
                                                   "g(x)\n{",
                                                   "\x1A"};
  std::string text;
  // The engine's sequence for a given seed is fixed by the C++ standard, while the distributions
  // are left to each library; taking the remainder keeps the texts the same on every platform.
  // Zero pieces give an empty text.
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[rng() % kPieces.size()];
  return text;
}

TEST(GeneratedInputTest, InsertedTextsAreAllThatIsAddedAndReferenceAgrees) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    // Draws 0 to 79 pieces, so empty input comes up as well.
    std::string in = Generate(rng, rng() % 80);
    std::string want = reference::Instrument(in);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
      Traced t = InstrumentTraced(in, chunk);
      // An empty string means that the check found nothing to report. It works from the recorded
      // spans, apart from the comparison with the reference below. ASSERT ends the test at the
      // first failure, so the input printed is the earliest one that fails for this seed.
      ASSERT_EQ(reference::CheckInsertions(in, t.out, t.spans), "")
          << "input " << ::testing::PrintToString(in) << " block size " << chunk;
      ASSERT_TRUE(SameText(t.out, want))
          << "input " << ::testing::PrintToString(in) << " block size " << chunk;
    }
  }
}

// Inputs of several output blocks, so that tokens (a "return" among them), literals and
// groups straddle the points where the output block is written out.
TEST(GeneratedInputTest, LargeInputsAcrossOutputBlocks) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 4; ++round) {
    // Grows to at least 393216 bytes, and the output is longer still, so the output block fills up
    // several times. The "}}}" added after every 50 pieces closes blocks left open, so that bodies
    // keep ending and new ones can start.
    std::string in;
    while (in.size() < 3 * kOutBlockSize) in += Generate(rng, 50) + "}}}\n";
    std::string want = reference::Instrument(in);
    // 4093 does not divide the 65536 bytes of a block: sixteen such chunks end 48 bytes short of
    // it, so the cuts drift against the block ends. kBlockSize is the size used when reading a
    // descriptor.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, kBlockSize, SIZE_MAX}) {
      Traced t = InstrumentTraced(in, chunk);
      ASSERT_EQ(reference::CheckInsertions(in, t.out, t.spans), "") << "block size " << chunk;
      ASSERT_TRUE(SameText(t.out, want)) << "block size " << chunk;
    }
  }
}

// Every alignment of a "return" (and of a 31-byte name) against the end of the first
// output block.
TEST(GeneratedInputTest, ReturnAndNameAtEveryOffsetOfTheOutputBlock) {
  // The name has exactly 31 bytes, the most that is held, and the whole line has 45.
  const std::string body = "f" + std::string(30, 'n') + "(){return 1;}\n";
  // The shift runs from 0 to 64, and each further leading blank moves all later output one byte
  // along the output block.
  for (std::size_t shift = 0; shift < body.size() + 20; ++shift) {
    // Filled below to more than one output block, so the first block is written out in the middle
    // of the repeated bodies.
    std::string in(shift, ' ');
    while (in.size() < kOutBlockSize + 2 * body.size()) in += body;
    std::string want = reference::Instrument(in);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{64}, SIZE_MAX}) {
      ASSERT_TRUE(SameText(Instrument(in, chunk), want)) << "shift " << shift << " block " << chunk;
    }
  }
}

// Plain code is looked at in blocks of 64 bytes, laid out from where a look starts (the
// prologue's end, or the byte after a body's '{'), and the last bytes of the buffered
// input are left to be read token by token. Each construct that ends or interrupts plain
// code (stop bytes, groups, braces) is placed at every offset from the start of the
// blocks and from the end of the input block, at top level and inside a body.
TEST(GeneratedInputTest, StopBytesAtEveryOffsetOfTheLookAhead) {
  // Several of these are deliberately unbalanced, such as a lone "(" or "}}{". Their outputs come
  // from the reference, so a new construct can be added without working out its result.
  const std::vector<std::string> constructs = {
      "return x;", " return x;", "\treturn;", "\nreturn", " returnx", " retur n", ";return;",
      "x'a'", " 'a'", " '\\''", " \"s;\"", "a\"s\"", " \"a\\\"\"", " f (y) {", "*g(a)(b)\n{x;}",
      "(", " (", "{", "}", " { return 1; }", "  ", "x",
      // Groups, and what follows them, against the same offsets.
      "h((a)(b(c)))", "k(x)   \n\t  {y{z}}", "m() 'a'", "m()\"s\" \"t\"", "m() return 1;", "m()(",
      "{{}{{}}}", "}}{", "n(\"{\") {}"};
  // Has all six blanks and some delimiters, but no quote, parenthesis, brace, semicolon or
  // "return", so the construct alone decides where plain code stops. It is 21 bytes long, which
  // makes `run` 210 bytes.
  const std::string filler = "ab c=d  e*f\tg,h\n~i\r\v\f";
  std::string run;
  while (run.size() < 200) run += filler;
  for (const std::string& construct : constructs) {
    // Offsets up to 149 carry the construct through two whole 64-byte blocks and into a third.
    for (std::size_t k = 0; k < 150; ++k) {
      // The empty start leaves the text at top level, while "f(){" puts it inside a body that the
      // final "}" can close.
      for (const char* start : {"", "f(){"}) {
        const std::string in = start + run.substr(0, k) + construct + run + "}";
        const std::string want = reference::Instrument(in);
        // Blocks of 61 bytes never fill a 64-byte look, and blocks of 97 leave 33 bytes after one,
        // so the end of the buffered input falls at changing places around the construct.
        for (std::size_t chunk : {std::size_t{61}, std::size_t{97}, SIZE_MAX}) {
          ASSERT_TRUE(SameText(Instrument(in, chunk), want))
              << "input " << ::testing::PrintToString(in) << " block size " << chunk;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hookgen
