#include "driver/filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver/scratch_dir.h"

namespace hookcc {
namespace {

// Which of `names` the filter `text` keeps, space-separated; "bad N" for a bad line N.
std::string Kept(std::string_view text, std::initializer_list<const char*> names) {
  Filter f;
  int bad = 0;
  if (!ParseFilter(text, &f, &bad)) return "bad " + std::to_string(bad);
  std::string kept;
  for (const char* n : names) {
    if (!f.Keeps(n)) continue;
    if (!kept.empty()) kept += ' ';
    kept += n;
  }
  return kept;
}

TEST(Filter, RulesDecideByTheLastThatMatches) {
  struct Case {
    std::string_view text;
    const char* kept;
  };
  const std::initializer_list<const char*> names = {"main", "push",     "pop",  "lua_push",
                                                    "hash", "a~1f2e3d", "*word"};
  const Case cases[] = {
      {"", "main push pop lua_push hash a~1f2e3d *word"},
      {"\n\n   \n\t\n", "main push pop lua_push hash a~1f2e3d *word"},
      {"exclude push", "main pop lua_push hash a~1f2e3d *word"},
      // The glob is matched against the whole name: "push" is not "lua_push".
      {"exclude pu*", "main pop lua_push hash a~1f2e3d *word"},
      {"exclude *push", "main pop hash a~1f2e3d *word"},
      {"exclude p?p", "main push lua_push hash a~1f2e3d *word"},
      {"exclude [ph]*", "main lua_push a~1f2e3d *word"},
      // The last rule that matches decides, either way.
      {"exclude *\ninclude main\ninclude hash", "main hash"},
      {"include main\nexclude *", ""},
      {"exclude p*\ninclude pop\nexclude pop", "main lua_push hash a~1f2e3d *word"},
      // Comments anywhere, blanks around the words, CR LF line ends.
      {"# hot helpers\nexclude push # 1e8 calls\n  exclude\t\tpop  \r\n#exclude main\n",
       "main lua_push hash a~1f2e3d *word"},
      {"exclude hash#comment", "main push pop lua_push a~1f2e3d *word"},
      // Recorded names as they are recorded: a long name's short form, "*name".
      {"exclude a~*\nexclude \\*word", "main push pop lua_push hash"},
      // Without FNM_PATHNAME or FNM_PERIOD: '*' matches any byte.
      {"exclude *a*", "push pop *word"},
      // Lines that are no rule, by their number.
      {"exclude push\nexlude pop", "bad 2"},
      {"exclude", "bad 1"},
      {"\n\ninclude   # no glob", "bad 3"},
      {"exclude a b", "bad 1"},
      {"Exclude a", "bad 1"},
      {"exclude-a", "bad 1"},
      {"push", "bad 1"},
      {std::string_view("exclude a\0b", 11), "bad 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.text, names), c.kept) << c.text;
}

TEST(Filter, RulesAreListedOnePerLine) {
  Filter f;
  int bad = 0;
  ASSERT_TRUE(ParseFilter("# x\n exclude  a*  # y\ninclude ab\n", &f, &bad));
  EXPECT_EQ(f.Rules(), "exclude a*\ninclude ab\n");
}

TEST_F(Scratch, LoadFilterNamesTheFileAndTheLine) {
  Write("prof.filter", "exclude push\n# fine\nexclude\n");
  Write("good.filter", "exclude push\n");
  Filter f;
  bool active = true;
  std::string error;
  EXPECT_TRUE(LoadFilter(nullptr, &f, &active, &error));
  EXPECT_FALSE(active);
  EXPECT_TRUE(LoadFilter("", &f, &active, &error));
  EXPECT_FALSE(active);

  const std::string bad = dir_ + "/prof.filter";
  EXPECT_FALSE(LoadFilter(bad.c_str(), &f, &active, &error));
  EXPECT_EQ(error, bad + ":3: expected 'include GLOB' or 'exclude GLOB'");
  const std::string missing = dir_ + "/none.filter";
  EXPECT_FALSE(LoadFilter(missing.c_str(), &f, &active, &error));
  EXPECT_EQ(error, missing + ": No such file or directory");
  EXPECT_FALSE(LoadFilter(dir_.c_str(), &f, &active, &error));
  EXPECT_EQ(error, dir_ + ": Is a directory");

  // A relative name is read from the current directory.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Filter g;
  const bool ok = LoadFilter("good.filter", &g, &active, &error);
  ASSERT_EQ(chdir(here), 0);
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(active);
  EXPECT_FALSE(g.Keeps("push"));
  EXPECT_TRUE(g.Keeps("pop"));
}

}  // namespace
}  // namespace hookcc
