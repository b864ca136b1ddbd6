/*
 * Checks the launcher length, the complaints about a bad compiler word, and the fingerprint's
 * dependence on settings. The tests use the real environment: they need `sh` in PATH and at
 * /bin/sh, and write a temporary file under /tmp.
 */
#include "driver/command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace hookcc {
namespace {

TEST(Command, LauncherIsTheCompilerOrAWrapperChain) {
  using Words = std::vector<std::string>;
  const struct {
    Words words;
    size_t n;
  } cases[] = {
      {{"cc", "-c", "a.c"}, 1},
      {{"ccache", "cc", "-c", "a.c"}, 2},
      {{"/usr/bin/ccache", "gcc", "a.c"}, 2},
      {{"ccache", "distcc", "cc", "-c", "a.c"}, 3},
      {{"bin/distcc", "cc"}, 2},
      {{"ccache", "-s"}, 1},  // an option is no compiler
      {{"ccache"}, 1},
      {{"cc", "ccache"}, 1},  // only a wrapper hands on to the next word
      {{}, 0},
  };
  for (const auto& c : cases) {
    // The message shows the first word of the failing row, guarded because one row has no words.
    EXPECT_EQ(LauncherLength(c.words), c.n) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST(Command, SaysWhatIsWrongWithTheCompiler) {
  EXPECT_EQ(CompilerProblem("sh"), "");
  EXPECT_EQ(CompilerProblem("/bin/sh"), "");
  EXPECT_EQ(CompilerProblem("hello.c"), "hello.c: not a compiler (usage: hookcc COMPILER ARGS...)");
  EXPECT_EQ(CompilerProblem("obj/x.o"), "obj/x.o: not a compiler (usage: hookcc COMPILER ARGS...)");
  char path[] = "/tmp/hookcc_command_test-XXXXXX";
  // The name has no input-file suffix, so only the check that the file exists can lead to the
  // expected message.
  const int fd = mkstemp(path);  // a file that is no program (mode 0600)
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(CompilerProblem(path),
            std::string(path) + ": not a compiler (usage: hookcc COMPILER ARGS...)");
  unlink(path);
  EXPECT_EQ(CompilerProblem("gcc-12x"), "gcc-12x: compiler not found");
  EXPECT_EQ(CompilerProblem("/no/such/cc"), "/no/such/cc: compiler not found");
  EXPECT_NE(FindProgram("sh"), "");
  EXPECT_EQ(FindProgram(""), "");
}

TEST(Command, FingerprintShowsTheSettings) {
  // Neither path exists, so both stamps read "missing" in each call and cannot cause the
  // difference checked at the end; that has to come from the setting.
  const std::string a = Fingerprint("/no/hookcc", "/no/hookgen");
  EXPECT_TRUE(a.starts_with("hookcc ")) << a;
  EXPECT_NE(a.find("hookgen-file missing\n"), std::string::npos) << a;
  setenv("HOOKCC_EXCLUDE", "x.c", 1);
  const std::string b = Fingerprint("/no/hookcc", "/no/hookgen");
  // Cleared before the checks, so that the setting does not reach later tests in this process.
  unsetenv("HOOKCC_EXCLUDE");
  EXPECT_NE(b.find("HOOKCC_EXCLUDE=x.c\n"), std::string::npos) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace hookcc
