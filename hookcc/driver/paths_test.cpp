/*
 * Checks glob lists, path quoting, path splitting and the search for the tools. Only the last of
 * these touches the file system, in the fixture's directory.
 */
#include "driver/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/scratch_dir.h"

namespace hookcc {
namespace {

TEST(Paths, MatchesGlobLists) {
  EXPECT_TRUE(MatchesAny("*.c", "src/a.c"));
  EXPECT_TRUE(MatchesAny("hot.c", "src/hot.c"));  // no '/': the base name counts too
  EXPECT_FALSE(MatchesAny("src/hot.c", "other/src/hot.c"));
  // fnmatch gets no flags, so '*' also crosses '/'.
  EXPECT_TRUE(MatchesAny("*/src/*", "/home/u/p/src/a.c"));
  EXPECT_TRUE(MatchesAny("x.c::*fast*", "lib/fast_path.c"));
  EXPECT_FALSE(MatchesAny("x.c:y.c", "z.c"));
  EXPECT_FALSE(MatchesAny("", "z.c"));
  EXPECT_FALSE(MatchesAny(":", "z.c"));
}

TEST(Paths, QuotesPathsAsTheCompilerDoes) {
  EXPECT_EQ(QuotedPath("src/a.c"), "src/a.c");
  EXPECT_EQ(QuotedPath("a\"b\\c.c"), "a\\\"b\\\\c.c");
  // Newline is 10, which is 012 in octal.
  EXPECT_EQ(QuotedPath("a\nb.c"), "a\\012b.c");
}

TEST(Paths, DirnameAndBasename) {
  EXPECT_EQ(Dirname("a.c"), ".");
  EXPECT_EQ(Dirname("/a.c"), "/");
  EXPECT_EQ(Dirname("src/x/a.c"), "src/x");
  EXPECT_EQ(Basename("src/x/a.c"), "a.c");
  EXPECT_EQ(Basename("a.c"), "a.c");
}

TEST_F(Scratch, LocatesToolsInABuildTreeAndAnInstallPrefix) {
  ASSERT_EQ(mkdir((dir_ + "/build").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/build/hookgen").c_str(), 0755), 0);
  // The mode matters: LocateTools takes the build tree only when hookgen is executable.
  Write("build/hookgen/hookgen", "", 0755);
  Tools t = LocateTools(dir_ + "/build/hookcc/hookcc");
  EXPECT_EQ(t.hookgen, dir_ + "/build/hookgen/hookgen");
  EXPECT_EQ(t.libdir, dir_ + "/build/hookrec");

  // Nothing exists under this prefix; failing to find the build tree is enough to choose the
  // installed layout.
  t = LocateTools(dir_ + "/prefix/bin/hookcc");
  EXPECT_EQ(t.hookgen, dir_ + "/prefix/bin/hookgen");
  // Compares only the start, because the library directory is set at build time and may be a name
  // such as lib64.
  EXPECT_TRUE(t.libdir.starts_with(dir_ + "/prefix/lib")) << t.libdir;
}

}  // namespace
}  // namespace hookcc
