/*
 * Compares whole argument vectors with the plan functions' results, so a missing, extra or
 * reordered argument fails a test. The tables of commands go through ClassifyArgs() first, since
 * its result is an input of the functions under test, and hand-made Source records take the place
 * of what a preparing step would have filled in. Paths such as /t/h-1/a.c are compared as text
 * only, and no test here starts a compiler.
 */
#include "driver/plan.h"

#include <gtest/gtest.h>

namespace hookcc {
namespace {

using Args = std::vector<std::string>;

// `index` is the source's position in the case's arguments, counted from 0 without the compiler's
// name: in {"-c", "-Wunused-macros", "src/a.c"} it is 2. `rewritten` picks the form of the copy:
// true adds no option for it, false expects -Wp,-fpreprocessed,-fdirectives-only at the end.
Source Copy(size_t index, std::string path, std::string temp, bool rewritten) {
  Source s;
  s.arg = {index, std::move(path)};
  s.instrumented = true;
  s.rewritten = rewritten;
  s.temp_path = std::move(temp);
  return s;
}

// One library name takes two forms: "hookrec" becomes -lhookrec for the linker's search, but
// libhookrec.a under the directory for a static link.
TEST(Plan, RecorderLinkFlags) {
  EXPECT_EQ(RecorderLinkFlags("/p/lib", "hookrec-mapped", false),
            (Args{"-L/p/lib", "-Wl,-rpath,/p/lib", "-lhookrec-mapped"}));
  EXPECT_EQ(RecorderLinkFlags("/p/lib", "hookrec", false),
            (Args{"-L/p/lib", "-Wl,-rpath,/p/lib", "-lhookrec"}));
  // -Wl, would split a directory with a comma.
  EXPECT_EQ(RecorderLinkFlags("/a,b", "hookrec", false),
            (Args{"-L/a,b", "-Xlinker", "-rpath", "-Xlinker", "/a,b", "-lhookrec"}));
  // A static link takes the archive by its path, and no rpath.
  EXPECT_EQ(RecorderLinkFlags("/p/lib", "hookrec", true), (Args{"/p/lib/libhookrec.a"}));
  EXPECT_EQ(RecorderLinkFlags("/p/lib", "hookrec-mapped", true),
            (Args{"/p/lib/libhookrec-mapped.a"}));
  // The archive is passed as a plain input, not through -Wl, so a comma in the directory needs no
  // other spelling.
  EXPECT_EQ(RecorderLinkFlags("/a,b", "hookrec", true), (Args{"/a,b/libhookrec.a"}));
}

// The options have to match as whole words: a prefix test for -static would also take
// -static-libgcc, which must give false.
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
    // The rows have no name, so a failure shows the joined command instead.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(LinksStatically(c.args), c.want) << line;
  }
}

// The match is exact: another case, a trailing blank or the library's own name gives "", which a
// caller can tell from the default that null and "" select.
TEST(Plan, RecorderLibraryFromHookccRecorder) {
  const struct {
    const char* value;
    const char* library;
  } cases[] = {
      {nullptr, "hookrec-mapped"},
      {"", "hookrec-mapped"},
      {"mapped", "hookrec-mapped"},
      {"write", "hookrec"},
      {"Write", ""},
      {"hookrec", ""},
      {"mapped ", ""},
      {"write,mapped", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecorderLibrary(c.value), c.library) << (c.value ? c.value : "(unset)");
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
  // Index 2 is the place of b.c in {"-c", "a.c", "b.c"}, both in the table and in the last check.
  // Its temp_path stays empty, so b.c keeps its own name in the command or, with only_copies, is
  // dropped.
  const Source plain_b = [] {
    Source s;
    s.arg = {2, "b.c"};
    return s;
  }();
  // A copy takes its source's place, and additions go to the end. With -g the prefix /t/h-1/ is
  // mapped to s/, so debug info names /t/h-1/a.c as s/a.c. In the last row an option goes together
  // with its separate value (-MF a.d, -include cfg.h), while -imacrosm.h is a single argument;
  // index 10 counts the arguments before anything is left out.
  const Case cases[] = {
      // clang's rewritten text is compiled as C; gcc's as preprocessed, with the language
      // in force there set again after it.
      {"one copy",
       {"-c", "src/a.c"},
       {Copy(1, "src/a.c", "/t/h-1/a.c", true)},
       {},
       {"-c", "/t/h-1/a.c"}},
      {"gcc's copy",
       {"-c", "-Wunused-macros", "src/a.c"},
       {Copy(2, "src/a.c", "/t/h-1/a.c", false)},
       {},
       {"-c", "/t/h-1/a.c", "-Wp,-fpreprocessed,-fdirectives-only"}},
      {"a plain source stays",
       {"-c", "a.c", "b.c"},
       {Copy(1, "a.c", "/t/h-1/a.c", true), plain_b},
       {},
       {"-c", "/t/h-1/a.c", "b.c"}},
      {"two copies and the link",
       {"x/a.c", "x/b.c"},
       {Copy(0, "x/a.c", "/t/1/a.c", true), Copy(1, "x/b.c", "/t/2/b.c", true)},
       {"-lhookrec"},
       {"/t/1/a.c", "/t/2/b.c", "-lhookrec"}},
      {"debug info maps the copy's directory",
       {"-g", "-c", "s/a.c"},
       {Copy(2, "s/a.c", "/t/h-1/a.c", true)},
       {},
       {"-g", "-c", "/t/h-1/a.c", "-fdebug-prefix-map=/t/h-1/=s/"}},
      // The expanding run wrote the depfile and read the -include files.
      {"what the expanding run did is left out",
       {"-MD", "-MF", "a.d", "-MT", "a.o", "-MP", "-include", "cfg.h", "-imacrosm.h", "-c", "a.c",
        "-Wp,-MMD,b.d", "-Iinc"},
       {Copy(10, "a.c", "/t/h-1/a.c", true)},
       {},
       {"-c", "/t/h-1/a.c", "-Iinc"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    EXPECT_EQ(InstrumentedArgs(c.args, info, c.sources, c.link), c.want) << c.what;
  }
  // A plain input compiled apart is left out of the copies' command.
  const Args args{"-c", "a.c", "b.c", "-Iinc"};
  // The -Iinc behind the dropped b.c must survive, and the option for gcc's text still comes last.
  EXPECT_EQ(InstrumentedArgs(args, ClassifyArgs(args),
                             {Copy(1, "a.c", "/t/h-1/a.c", false), plain_b}, {}, true),
            (Args{"-c", "/t/h-1/a.c", "-Iinc", "-Wp,-fpreprocessed,-fdirectives-only"}));
}

// Every row ends in the same tail. -x applies to the inputs after it, so "-x c" stands directly
// before the copy and decides its language even when the command has an -x of its own, as in the
// last row. Objects and linker options go too, since nothing is linked.
TEST(Plan, PreprocessArgsKeepWhatShapesTheTextAndDropWhatWritesFiles) {
  struct Case {
    Args args;
    Args want;
  };
  const Case cases[] = {
      {{"-c", "src/a.c", "-o", "a.o", "-DX=1", "-Iinc", "-O2"},
       {"-DX=1", "-Iinc", "-O2", "-E", "-dD", "-x", "c", "/t/a.c"}},
      {{"-MD", "-MF", "a.d", "-MT", "a.o", "-Wp,-MMD,b.d", "-c", "a.c", "-save-temps"},
       {"-E", "-dD", "-x", "c", "/t/a.c"}},
      // The expanded text holds the -include files already.
      {{"-U", "Y", "-include", "cfg.h", "a.c", "b.o", "-lm", "-Wl,-z,now", "-o", "prog"},
       {"-U", "Y", "-E", "-dD", "-x", "c", "/t/a.c"}},
      {{"-x", "c", "-c", "a.inc"}, {"-x", "c", "-E", "-dD", "-x", "c", "/t/a.c"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    ASSERT_FALSE(info.sources.empty());
    EXPECT_EQ(PreprocessArgs(c.args, info, "/t/a.c"), c.want);
  }
}

// The expanding run keeps what shapes the text and the depfile options, and names the
// depfile and its target as the compile would.
TEST(Plan, ExpandArgsWriteTheDepfileTheCompileWould) {
  struct Case {
    Args args;
    bool rewrite;
    Args want;
  };
  // Here -o names the expanded text, so the names the compile would have derived must be spelled
  // out. With -MD, -o o/a.o gives -MF o/a.d and -MQ o/a.o; without -o, src/a.c gives a.d and a.o,
  // without its directory. Names that the command sets itself (-MF, -MT, or the file in
  // -Wp,-MD,d/a.d) are kept and not added again.
  const Case cases[] = {
      {{"-c", "src/a.c", "-o", "o/a.o", "-DX=1", "-Iinc", "-include", "cfg.h"},
       false,
       {"-DX=1", "-Iinc", "-include", "cfg.h", "-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
      {{"-MD", "-c", "src/a.c", "-o", "o/a.o"},
       true,
       {"-MD", "-MF", "o/a.d", "-MQ", "o/a.o", "-E", "-frewrite-includes", "src/a.c", "-o",
        "/t/x"}},
      {{"-MMD", "-MF", "d/a.d", "-MT", "t", "-c", "src/a.c"},
       false,
       {"-MMD", "-MF", "d/a.d", "-MT", "t", "-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
      {{"-MD", "-c", "src/a.c"},
       false,
       {"-MD", "-MF", "a.d", "-MQ", "a.o", "-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
      // The preprocessor, told by -Wp, names the target after the source.
      {{"-Wp,-MD,d/a.d", "-c", "src/a.c", "-o", "o/a.o"},
       false,
       {"-Wp,-MD,d/a.d", "-MQ", "a.o", "-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
      {{"-Wp,-MD,d/a.d", "-c", "src/a.c", "-o", "o/a.o"},
       true,
       {"-Wp,-MD,d/a.d", "-MQ", "o/a.o", "-E", "-frewrite-includes", "src/a.c", "-o", "/t/x"}},
      {{"-MD", "src/a.c", "-o", "prog"},
       false,
       {"-MD", "-MF", "prog.d", "-MQ", "prog", "-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
      {{"src/a.c", "b.o", "-lm", "-Wl,-z,now", "-o", "prog", "-save-temps"},
       false,
       {"-E", "-fdirectives-only", "src/a.c", "-o", "/t/x"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    // The next line reads sources[0], so an empty list has to end the test here.
    ASSERT_FALSE(info.sources.empty());
    EXPECT_EQ(ExpandArgs(c.args, info, info.sources[0].path, "/t/x", c.rewrite), c.want);
  }
}

// A device that exists and a path that does not are turned down with the same reason.
TEST(Plan, SelectsRegularFilesOnly) {
  EXPECT_EQ(Select({0, "/dev/null"}).reason, "not a regular file");
  EXPECT_EQ(Select({0, "/no/such/file.c"}).reason, "not a regular file");
}

}  // namespace
}  // namespace hookcc
