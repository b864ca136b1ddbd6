/*
 * Checks the compile plan by comparing whole argument lists, so the order of flags counts as well
 * as their presence. The sources are built by hand, and the files named in the InstrumentedArgs
 * table need not exist. Each row's arguments go through the real ClassifyArgs, so a row's source
 * indexes and paths must agree with its own command. Only the Select test looks at the file
 * system.
 */
#include "plan.h"

#include <gtest/gtest.h>

namespace hookcc {
namespace {

using Args = std::vector<std::string>;

// A source that has been instrumented. `index` is its position in the arguments without the
// compiler's name: 1 for a.c in `-c a.c`. A wrong index would overwrite another argument.
Source Copy(size_t index, std::string path, std::string temp) {
  Source s;
  s.arg = {index, std::move(path)};
  s.instrumented = true;
  s.temp_path = std::move(temp);
  return s;
}

TEST(Plan, RecorderLinkFlags) {
  EXPECT_EQ(RecorderLinkFlags("/p/lib", false),
            (Args{"-L/p/lib", "-Wl,-rpath,/p/lib", "-lhookrec"}));
  // -Wl, would split a directory with a comma.
  EXPECT_EQ(RecorderLinkFlags("/a,b", false),
            (Args{"-L/a,b", "-Xlinker", "-rpath", "-Xlinker", "/a,b", "-lhookrec"}));
  // A static link takes the archive by its path, and no rpath.
  EXPECT_EQ(RecorderLinkFlags("/p/lib", true), (Args{"/p/lib/libhookrec.a"}));
  // The comma needs no special case here, because the path is not passed through -Wl.
  EXPECT_EQ(RecorderLinkFlags("/a,b", true), (Args{"/a,b/libhookrec.a"}));
}

TEST(Plan, LinksStatically) {
  const struct {
    Args args;
    bool want;
  } cases[] = {
      {{"a.c", "-o", "a"}, false},
      {{"-static", "a.c"}, true},
      {{"a.o", "--static"}, true},
      {{"-static-pie", "a.c"}, true},
      // Only the runtimes are linked statically: the recorder stays shared.
      {{"-static-libgcc", "-static-libstdc++", "a.c"}, false},
      {{"-shared", "a.c"}, false},
      // An argument of an option is not an option.
      {{"-o", "static", "a.c"}, false},
  };
  for (const auto& c : cases) {
    // The joined arguments identify the failing row.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(LinksStatically(c.args), c.want) << line;
  }
}

TEST(Plan, InstrumentedArgs) {
  struct Case {
    const char* what;
    Args args;
    std::vector<Source> sources;
    Args link;
    Args want;
  };
  // Leaves `instrumented` and `temp_path` at their defaults, so b.c at index 2 must come through
  // unchanged and add no -iquote.
  const Source plain_b = [] {
    Source s;
    s.arg = {2, "b.c"};
    return s;
  }();
  // In the -MD row the command names no depfile and has one source, so -MF is added, with o/a.d
  // derived from `-o o/a.o`. In the debug row /t/h-1/ maps to s/, both with their final slash. Two
  // sources in x/ give a single -iquote.
  const Case cases[] = {
      {"one copy",
       {"-c", "src/a.c"},
       {Copy(1, "src/a.c", "/t/h-1/a.c")},
       {},
       {"-iquote", "src", "-c", "/t/h-1/a.c"}},
      {"a plain source stays",
       {"-c", "a.c", "b.c"},
       {Copy(1, "a.c", "/t/h-1/a.c"), plain_b},
       {},
       {"-iquote", ".", "-c", "/t/h-1/a.c", "b.c"}},
      {"one -iquote per directory",
       {"x/a.c", "x/b.c"},
       {Copy(0, "x/a.c", "/t/1/a.c"), Copy(1, "x/b.c", "/t/2/b.c")},
       {"-lhookrec"},
       {"-iquote", "x", "/t/1/a.c", "/t/2/b.c", "-lhookrec"}},
      {"debug info maps the copy's directory",
       {"-g", "-c", "s/a.c"},
       {Copy(2, "s/a.c", "/t/h-1/a.c")},
       {},
       {"-iquote", "s", "-g", "-c", "/t/h-1/a.c", "-fdebug-prefix-map=/t/h-1/=s/"}},
      {"-MD names its depfile",
       {"-MD", "-c", "a.c", "-o", "o/a.o"},
       {Copy(2, "a.c", "/t/h-1/a.c")},
       {},
       {"-iquote", ".", "-MD", "-c", "/t/h-1/a.c", "-o", "o/a.o", "-MF", "o/a.d"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    EXPECT_EQ(InstrumentedArgs(c.args, info, c.sources, c.link), c.want) << c.what;
  }
}

TEST(Plan, SelectsRegularFilesOnly) {
  // /dev/null exists but is a device, while the next path fails in stat itself. Both return before
  // the environment is read, so HOOKCC_ONLY and HOOKCC_EXCLUDE cannot change the result.
  EXPECT_EQ(Select({0, "/dev/null"}).reason, "not a regular file");
  EXPECT_EQ(Select({0, "/no/such/file.c"}).reason, "not a regular file");
}

}  // namespace
}  // namespace hookcc
