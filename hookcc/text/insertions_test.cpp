/*
 * Checks the path from hookgen's output to the compiled text: lining it up with the input, tying
 * insertions to bodies and writing them back. The outputs are built by hand from the shared
 * inserted texts, so hookgen itself is not run. Smaller tests cover offsets outside bodies, the
 * text of each kind, rejected output and the delimiter set.
 */
#include "text/insertions.h"

#include <gtest/gtest.h>

#include <string>

#include "text/form.h"
#include "text/names.h"

namespace hookcc {
namespace {

// The entry as hookgen writes it, which differs from the EntryDeclaration that Apply puts in its
// place.
std::string E(const std::string& name) {
  return std::string(inserted::kEntryOpen) + name + std::string(inserted::kEntryClose);
}
const std::string X(inserted::kExitCall);
const std::string R(inserted::kReturnOpen);

TEST(Insertions, AlignTieAndApplyRoundTrip) {
  const std::string in = "int f(void){ return 1; }\nint g(void){ h(); }\n";
  const std::string out = std::string(kPrologue) + "int f(void){" + E("f") + " " + R +
                          "return 1;} " + X + "}\nint g(void){" + E("g") + " h(); " + X + "}\n";
  std::vector<Insertion> ins;
  size_t bad = 0;
  ASSERT_TRUE(Align(in, out, &ins, &bad));
  // Four belong to f (entry, return opened, return closed, exit) and two to g, which has no
  // return.
  ASSERT_EQ(ins.size(), 6u);
  const Kind kinds[] = {Kind::kEntry, Kind::kReturnOpen, Kind::kReturnClose,
                        Kind::kExit,  Kind::kEntry,      Kind::kExit};
  for (size_t i = 0; i < ins.size(); ++i) EXPECT_EQ(ins[i].kind, kinds[i]) << i;
  EXPECT_EQ(ins[0].pos, in.find('{') + 1);
  EXPECT_EQ(ins[0].name, "f");
  // The closing brace goes after the input's own ';': that is at offset 21, so the insertion is at
  // 22.
  EXPECT_EQ(ins[2].pos, in.find(';') + 1);

  const std::vector<Function> functions = FindFunctions(in);
  Tie(functions, &ins);
  for (size_t i = 0; i < ins.size(); ++i) EXPECT_EQ(ins[i].function, i < 4 ? 0 : 1) << i;
  // All insertions back: hookgen's output with the entry declarations as hookcc compiles
  // them (form.h); those of g alone: f as it was.
  const std::string f_entry = EntryDeclaration("f"), g_entry = EntryDeclaration("g");
  // Only the entries are rewritten; the return and exit texts come back just as hookgen wrote
  // them.
  std::string all = out;
  all.replace(all.find(E("f")), E("f").size(), f_entry);
  all.replace(all.find(E("g")), E("g").size(), g_entry);
  EXPECT_EQ(Apply(in, ins, functions, [](const Insertion&) { return true; }), all);
  // Offsets refer to the input, so leaving out f's insertions does not shift those of g.
  EXPECT_EQ(Apply(in, ins, functions, [](const Insertion& x) { return x.function == 1; }),
            std::string(kPrologue) + "int f(void){ return 1; }\nint g(void){" + g_entry + " h(); " +
                X + "}\n");
}

TEST(Insertions, OffsetsOutsideEveryBodyTieToNone) {
  const std::string in = "int x;\nint f(void){}\n";
  // The body spans offsets 18 to 19. Offset 2 lies before it and in.size(), 21, after it, so both
  // ways of belonging to no function are covered.
  std::vector<Insertion> ins{{Kind::kEntry, 2, "x"}, {Kind::kExit, in.size(), {}}};
  Tie(FindFunctions(in), &ins);
  EXPECT_EQ(ins[0].function, -1);
  EXPECT_EQ(ins[1].function, -1);
}

TEST(Insertions, TextOfEachKind) {
  Insertion entry{Kind::kEntry, 0, "name"};
  // Without a definition, the name hookgen wrote; with one, the definition's own
  // identifier, in its short form when it is long.
  EXPECT_EQ(InsertedText(entry, nullptr), EntryDeclaration("name"));
  Function f;
  f.name = "a_name_of_more_than_thirty_one_bytes";
  EXPECT_EQ(InsertedText(entry, &f), EntryDeclaration(RecordedName(f.name)));
  // A definition without a name falls back to the one hookgen wrote, as if there were no
  // definition.
  f.name.clear();
  EXPECT_EQ(InsertedText(entry, &f), EntryDeclaration("name"));
  EXPECT_EQ(InsertedText({Kind::kExit, 0, {}}, nullptr), X);
  EXPECT_EQ(InsertedText({Kind::kReturnOpen, 0, {}}, nullptr), R);
  EXPECT_EQ(InsertedText({Kind::kReturnClose, 0, {}}, nullptr), "}");
  EXPECT_EQ(InsertedText({Kind::kReturnClose, 0, {}, true}, nullptr), ";}");
}

TEST(Insertions, AlignRejectsOutputThatIsNotTheInputWithInsertions) {
  std::vector<Insertion> ins;
  size_t bad = 0;
  EXPECT_FALSE(Align("int x;", "int x;", &ins, &bad));  // no prologue
  EXPECT_FALSE(Align("int x;", std::string(kPrologue) + "int y;", &ins, &bad));
  // The position counts input bytes without the prologue: `int ` matches, and x against y fails at
  // 4.
  EXPECT_EQ(bad, 4u);
  EXPECT_FALSE(Align("ab", std::string(kPrologue) + R + "ab", &ins, &bad));  // unclosed
}

TEST(Insertions, DelimiterSet) {
  // The loop variable is unsigned so that bytes such as 0xDD stay positive and print as such on
  // failure.
  for (unsigned char c : std::string_view("'!%^&*()-+=[]{};:~\xDD,.<>?|")) {
    EXPECT_TRUE(inserted::IsDelimiter(c)) << int(c);
  }
  for (unsigned char c : std::string_view("\"#$/\\@`_aZ0 \n\x80\xFF")) {
    EXPECT_FALSE(inserted::IsDelimiter(c)) << int(c);
  }
  // Zero needs its own check, because a string_view made from a literal ends at the first zero
  // byte.
  EXPECT_FALSE(inserted::IsDelimiter(0));
}

}  // namespace
}  // namespace hookcc
