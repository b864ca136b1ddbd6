/*
 * Checks the escaping, the whole-file replacement and the choice of depfiles, with real files in a
 * scratch directory. Write and Read take names relative to that directory, while the functions
 * under test get full paths through dir_.
 */
#include "driver/depfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/scratch_dir.h"

namespace hookcc {
namespace {

TEST(Depfile, EscapesPathsAsMakeReadsThem) {
  EXPECT_EQ(MakeEscaped("a b#$.c"), "a\\ b\\#$$.c");
  EXPECT_EQ(MakeEscaped("src/a.c"), "src/a.c");
}

TEST_F(Scratch, ReplaceInFileRewritesWholeAndKeepsTheMode) {
  // The path occurs twice and the replacement has another length, so a slip in the copying between
  // matches would show. Mode 0640 differs from the 0600 of a new temporary file, so losing the
  // mode would show too.
  Write("a.d", "a.o: /tmp/hookcc-X/a.c \\\n h.h /tmp/hookcc-X/a.c\n", 0640);
  ASSERT_TRUE(ReplaceInFile(dir_ + "/a.d", "/tmp/hookcc-X/a.c", "src/a\\ b.c"));
  EXPECT_EQ(Read("a.d"), "a.o: src/a\\ b.c \\\n h.h src/a\\ b.c\n");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Finding nothing to replace counts as success; a file that cannot be read does not.
  EXPECT_TRUE(ReplaceInFile(dir_ + "/a.d", "absent", "x"));
  EXPECT_EQ(Read("a.d"), "a.o: src/a\\ b.c \\\n h.h src/a\\ b.c\n");
  EXPECT_FALSE(ReplaceInFile(dir_ + "/missing.d", "a", "b"));
  // Nothing else is left in the directory.
  EXPECT_EQ(system(("test $(ls -A '" + dir_ + "' | wc -l) = 1").c_str()), 0);
}

TEST_F(Scratch, FixDepfilesNamesTheSourcesOfInstrumentedCopies) {
  Write("a.d", "a.o: /tmp/c/a.c h.h\n");
  Write("b.d", "b.o: /tmp/c/b.c h.h\n");
  CommandInfo info;
  info.wants_depfile = true;
  // With no explicit depfile, the name is derived from this output: a.o gives a.d in the scratch
  // directory.
  info.output = dir_ + "/a.o";
  Source a;
  a.arg = {0, "src/a.c"};
  a.instrumented = true;
  a.temp_path = "/tmp/c/a.c";
  Source b;  // plain: its depfile is left alone
  b.arg = {1, "src/b.c"};
  b.temp_path = "/tmp/c/b.c";
  ASSERT_TRUE(FixDepfiles(info, {a, b}));
  EXPECT_EQ(Read("a.d"), "a.o: src/a.c h.h\n");
  EXPECT_EQ(Read("b.d"), "b.o: /tmp/c/b.c h.h\n");
  info.wants_depfile = false;  // no depfile asked for: nothing is touched
  // Names the copy again, so that an unwanted rewrite would change the text.
  Write("a.d", "a.o: /tmp/c/a.c\n");
  ASSERT_TRUE(FixDepfiles(info, {a}));
  EXPECT_EQ(Read("a.d"), "a.o: /tmp/c/a.c\n");
}

}  // namespace
}  // namespace hookcc
