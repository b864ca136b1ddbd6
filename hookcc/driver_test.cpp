/*
 * Exercises hookcc's glob lists, path quoting, compiled text, in-place file replacement and tool
 * lookup by direct calls, with no compiler or hookgen run. The string tests need no setup. The
 * Scratch tests each get a fresh directory, fill it through Write, call the function under test
 * with full paths under dir_ and read the result back with Read.
 */
#include "driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "check.h"

namespace hookcc {
namespace {

// A scratch directory, removed with everything in it.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string t = (getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    t += "/hookcc_test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so t holds the real name only after this call.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string p = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is written before the
    // mode changes.
    std::ofstream(p, std::ios::binary) << text;
    // chmod sets the exact mode, which creation alone would leave subject to the umask.
    chmod(p.c_str(), mode);
  }
  std::string Read(const std::string& name) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST(Driver, MatchesGlobLists) {
  EXPECT_TRUE(MatchesAny("*.c", "src/a.c"));
  EXPECT_TRUE(MatchesAny("hot.c", "src/hot.c"));  // no '/': the base name counts too
  // A pattern that holds a '/' has to match the whole path, not just its tail.
  EXPECT_FALSE(MatchesAny("src/hot.c", "other/src/hot.c"));
  EXPECT_TRUE(MatchesAny("*/src/*", "/home/u/p/src/a.c"));
  // The list splits at ':', and the empty element between the two colons matches nothing.
  EXPECT_TRUE(MatchesAny("x.c::*fast*", "lib/fast_path.c"));
  EXPECT_FALSE(MatchesAny("x.c:y.c", "z.c"));
  EXPECT_FALSE(MatchesAny("", "z.c"));
  EXPECT_FALSE(MatchesAny(":", "z.c"));
}

TEST(Driver, QuotesPathsAsTheCompilerDoes) {
  EXPECT_EQ(QuotedPath("src/a.c"), "src/a.c");
  EXPECT_EQ(QuotedPath("a\"b\\c.c"), "a\\\"b\\\\c.c");
  // A line end becomes three octal digits, so the 'b' after it cannot be read as part of the
  // escape.
  EXPECT_EQ(QuotedPath("a\nb.c"), "a\\012b.c");
  EXPECT_EQ(MakeEscaped("a b#$.c"), "a\\ b\\#$$.c");
}

TEST(Driver, CompiledTextPutsTheLineDirectiveAfterThePrologue) {
  const std::string out = std::string(kPrologue) + "int x;\n";
  const std::string text = CompiledText("src/a.c", out);
  EXPECT_TRUE(text.starts_with(kPrologue));
  EXPECT_TRUE(text.ends_with("\n#line 1 \"src/a.c\"\nint x;\n")) << text;
  EXPECT_NE(text.find("#define DbxEnterFunc(s)"), std::string::npos);
}

TEST_F(Scratch, ReplaceInFileRewritesWholeAndKeepsTheMode) {
  // Mode 0640 differs from Write's default, which shows that the mode is kept.
  Write("a.d", "a.o: /tmp/hookcc-X/a.c \\\n h.h /tmp/hookcc-X/a.c\n", 0640);
  ASSERT_TRUE(ReplaceInFile(dir_ + "/a.d", "/tmp/hookcc-X/a.c", "src/a\\ b.c"));
  EXPECT_EQ(Read("a.d"), "a.o: src/a\\ b.c \\\n h.h src/a\\ b.c\n");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Text that does not occur counts as success and changes nothing; a missing file is a failure.
  EXPECT_TRUE(ReplaceInFile(dir_ + "/a.d", "absent", "x"));
  EXPECT_EQ(Read("a.d"), "a.o: src/a\\ b.c \\\n h.h src/a\\ b.c\n");
  EXPECT_FALSE(ReplaceInFile(dir_ + "/missing.d", "a", "b"));
  // Nothing else is left in the directory.
  EXPECT_EQ(system(("test $(ls -A '" + dir_ + "' | wc -l) = 1").c_str()), 0);
}

TEST_F(Scratch, LocatesToolsInABuildTreeAndAnInstallPrefix) {
  ASSERT_EQ(mkdir((dir_ + "/build").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/build/hookgen").c_str(), 0755), 0);
  Write("build/hookgen/hookgen", "", 0755);
  Tools t = LocateTools(dir_ + "/build/hookcc/hookcc");
  EXPECT_EQ(t.hookgen, dir_ + "/build/hookgen/hookgen");
  EXPECT_EQ(t.libdir, dir_ + "/build/hookrec");

  // Nothing exists under prefix, yet the install layout is still the answer.
  t = LocateTools(dir_ + "/prefix/bin/hookcc");
  EXPECT_EQ(t.hookgen, dir_ + "/prefix/bin/hookgen");
  EXPECT_TRUE(t.libdir.starts_with(dir_ + "/prefix/lib")) << t.libdir;
}

}  // namespace
}  // namespace hookcc
