/*
 * Feeds command lines to the classifier and compares the result with what each row of a table
 * expects. A row holds the whole command as one string; Split turns it into the argument vector,
 * ClassifyArgs reads that, and Sources folds the C sources found back into one string for
 * comparison. Further tests cover C++ drivers, argument positions, depfile names, debug options
 * and the split between compiled and merely linked inputs. The file names in the rows are only
 * text to be classified.
 */
#include "driver/args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace hookcc {
namespace {

// Splits at whitespace only, with no shell quoting, so no argument in a row can contain a space.
// An empty string gives an empty vector, which is how a row stands for a command without
// arguments.
std::vector<std::string> Split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// Joins the paths with single spaces in the order found, so that one string comparison checks
// their number, order and spelling: two sources give "a.c b.c", none gives "".
std::string Sources(const CommandInfo& info) {
  std::string r;
  for (const SourceArg& s : info.sources) r += (r.empty() ? "" : " ") + s.path;
  return r;
}

struct Case {
  const char* args;
  bool passthrough;
  bool links;
  const char* sources;
};

TEST(Args, ClassifiesCommands) {
  // Several rows hold names ending in .c that are option values, such as `-I inc.c` or `-MT t.c`,
  // and must not be counted as sources. `-x c` holds for the inputs after it until `-x none`: in
  // the row with foo.txt, bar.c and baz.S, the first is C by the option, the second by its suffix,
  // and the third is no C source.
  const Case cases[] = {
      {"-c foo.c", false, false, "foo.c"},
      {"-O2 -c -o out/foo.o src/foo.c -MD -MF out/foo.d", false, false, "src/foo.c"},
      {"-S foo.c", false, false, "foo.c"},
      {"foo.c bar.o -o prog -lm", false, true, "foo.c"},
      {"a.o b.o -o prog", false, true, ""},
      {"-shared -o libx.so x.c", false, true, "x.c"},
      {"-r -o part.o a.c", false, false, "a.c"},
      {"-c a.c b.c", false, false, "a.c b.c"},
      {"-c -x c foo.txt", false, false, "foo.txt"},
      {"-c -xc foo.txt -x none bar.c baz.S", false, false, "foo.txt bar.c"},
      {"-c -x c++ foo.c", false, false, ""},
      {"-c foo.cc bar.s baz.S", false, false, ""},
      {"-c -I inc.c -include pre.c -o x.o x.c", false, false, "x.c"},
      {"-c -Xlinker y.c -MT t.c -MQ q.c -D A=1 z.c", false, false, "z.c"},
      {"-E foo.c", true, false, ""},
      {"-M foo.c", true, false, ""},
      {"-MM foo.c", true, false, ""},
      {"-fsyntax-only foo.c", true, false, ""},
      {"--version", true, false, ""},
      {"-v", true, false, ""},
      {"-dumpversion", true, false, ""},
      {"-x c - -o x", true, false, ""},
      {"@args.rsp", true, false, ""},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(Split(c.args));
    EXPECT_EQ(info.passthrough, c.passthrough) << c.args;
    // The other columns of a passthrough row are fillers and are not compared.
    if (info.passthrough) continue;
    EXPECT_EQ(info.links, c.links) << c.args;
    EXPECT_EQ(Sources(info), c.sources) << c.args;
  }
}

TEST(Args, ACxxDriverCompilesDotCAsCxx) {
  // A version suffix, a target prefix or a directory must not hide the "++" in the base name.
  for (const char* cxx : {"g++", "clang++", "c++", "/usr/bin/g++-12", "x86_64-linux-gnu-g++"}) {
    EXPECT_TRUE(IsCxxDriver(cxx)) << cxx;
  }
  for (const char* cc : {"cc", "gcc", "clang", "/opt/gcc-12/bin/gcc", "ccache"}) {
    EXPECT_FALSE(IsCxxDriver(cc)) << cc;
  }
  // There is no passthrough column here, because the loop expects false for every row.
  const struct {
    const char* args;
    bool links;
    const char* sources;
  } cases[] = {
      {"a.o b.o -o prog", true, ""},  // CMake's C++ link of a mixed target
      {"-c a.c", false, ""},
      {"a.c b.cpp -o prog", true, ""},
      {"-c -x c a.c -x none b.c", false, "a.c"},
  };
  for (const auto& c : cases) {
    // With `true`, the .c suffix alone no longer makes a C source. In the last row `-x c` makes
    // a.c one, and `-x none` hands b.c back to the driver's own rule, so only a.c is listed.
    const CommandInfo info = ClassifyArgs(Split(c.args), true);
    EXPECT_FALSE(info.passthrough) << c.args;
    EXPECT_EQ(info.links, c.links) << c.args;
    EXPECT_EQ(Sources(info), c.sources) << c.args;
  }
}

TEST(Args, SourceIndexPointsAtTheArgument) {
  const auto args = Split("-c -o x.o -DX src/x.c -Wall");
  const CommandInfo info = ClassifyArgs(args);
  // An ASSERT, since the next check indexes the first element. Positions count from 0 and include
  // options and their values, so src/x.c is at 4.
  ASSERT_EQ(info.sources.size(), 1u);
  EXPECT_EQ(args[info.sources[0].index], "src/x.c");
}

TEST(Args, Depfiles) {
  struct DepCase {
    const char* args;
    bool wants;
    const char* depfile;  // the one the compiler writes for the first source
  };
  // Without -MF the name comes from the -o file, where only the last suffix is replaced:
  // obj/foo.c.o gives obj/foo.c.d, and obj/foo, having none, gives obj/foo.d. Without -o it is the
  // source's base name in the current directory, so src/foo.c gives foo.d. The first row shows
  // that a default name can be computed even when no depfile is wanted.
  const DepCase cases[] = {
      {"-c src/foo.c", false, "foo.d"},
      {"-c -MD src/foo.c", true, "foo.d"},
      {"-c -MMD -o obj/foo.c.o src/foo.c", true, "obj/foo.c.d"},
      {"-c -MD -o obj/foo src/foo.c", true, "obj/foo.d"},
      {"-c -MD -MF deps/x.dep -o foo.o foo.c", true, "deps/x.dep"},
      {"-c -MD -MFdeps/y.dep foo.c", true, "deps/y.dep"},
      {"-c -Wp,-MD,.foo.o.d foo.c", true, ".foo.o.d"},
      {"-c -Wp,-MMD,dir/.f.d,-DX foo.c", true, "dir/.f.d"},
      {"-c -ofoo.obj -MD f.c", true, "foo.d"},
  };
  for (const DepCase& c : cases) {
    const CommandInfo info = ClassifyArgs(Split(c.args));
    ASSERT_FALSE(info.sources.empty()) << c.args;
    EXPECT_EQ(info.wants_depfile, c.wants) << c.args;
    // The same choice as FixDepfiles makes: an explicit depfile wins over the default name.
    const std::string got =
        info.depfile.empty() ? DefaultDepfile(info, info.sources[0].path) : info.depfile;
    EXPECT_EQ(got, c.depfile) << c.args;
  }
}

TEST(Args, DebugInfo) {
  EXPECT_TRUE(ClassifyArgs(Split("-g -c a.c")).debug_info);
  EXPECT_TRUE(ClassifyArgs(Split("-ggdb3 -c a.c")).debug_info);
  // A later -g0 cancels the earlier -g.
  EXPECT_FALSE(ClassifyArgs(Split("-g -g0 -c a.c")).debug_info);
  EXPECT_FALSE(ClassifyArgs(Split("-c a.c")).debug_info);
}

// The inputs that are compiled, apart from the objects and libraries that are only linked.
TEST(Args, TellsTheCompiledInputs) {
  // Positions 0 to 4 are the five files; -lm at 5 is an option and no input. Only main.c and w.S
  // are compiled, hence 0 and 4.
  const CommandInfo info = ClassifyArgs(Split("main.c util.o libx.a libz.so.1 w.S -lm -o prog"));
  EXPECT_EQ(info.inputs, (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(info.compiled, (std::vector<size_t>{0, 4}));
  // `-x c` overrides the suffix, so even lib.o counts as compiled; the option and its value take
  // positions 0 and 1.
  EXPECT_EQ(ClassifyArgs(Split("-x c lib.o")).compiled, (std::vector<size_t>{2}));
}

}  // namespace
}  // namespace hookcc
