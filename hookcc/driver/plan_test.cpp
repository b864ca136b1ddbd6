#include "driver/plan.h"

#include <gtest/gtest.h>

namespace hookcc {
namespace {

using Args = std::vector<std::string>;

Source Copy(size_t index, std::string path, std::string temp) {
  Source s;
  s.arg = {index, std::move(path)};
  s.instrumented = true;
  s.temp_path = std::move(temp);
  return s;
}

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
  EXPECT_EQ(RecorderLinkFlags("/a,b", "hookrec", true), (Args{"/a,b/libhookrec.a"}));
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
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(LinksStatically(c.args), c.want) << line;
  }
}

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
  const Source plain_b = [] {
    Source s;
    s.arg = {2, "b.c"};
    return s;
  }();
  const Case cases[] = {
      {"one copy",
       {"-c", "src/a.c"},
       {Copy(1, "src/a.c", "/t/h-1/a.c")},
       {},
       {"-c", "/t/h-1/a.c", "-iquote", "src"}},
      {"a plain source stays",
       {"-c", "a.c", "b.c"},
       {Copy(1, "a.c", "/t/h-1/a.c"), plain_b},
       {},
       {"-c", "/t/h-1/a.c", "b.c", "-iquote", "."}},
      {"one -iquote per directory",
       {"x/a.c", "x/b.c"},
       {Copy(0, "x/a.c", "/t/1/a.c"), Copy(1, "x/b.c", "/t/2/b.c")},
       {"-lhookrec"},
       {"/t/1/a.c", "/t/2/b.c", "-iquote", "x", "-lhookrec"}},
      {"debug info maps the copy's directory",
       {"-g", "-c", "s/a.c"},
       {Copy(2, "s/a.c", "/t/h-1/a.c")},
       {},
       {"-g", "-c", "/t/h-1/a.c", "-iquote", "s", "-fdebug-prefix-map=/t/h-1/=s/"}},
      {"-MD names its depfile",
       {"-MD", "-c", "a.c", "-o", "o/a.o"},
       {Copy(2, "a.c", "/t/h-1/a.c")},
       {},
       {"-MD", "-c", "/t/h-1/a.c", "-o", "o/a.o", "-iquote", ".", "-MF", "o/a.d"}},
      {"before the user's first -iquote, joined or not",
       {"-Iinc", "-iquote", "q1", "-c", "s/a.c", "-iquoteq2"},
       {Copy(4, "s/a.c", "/t/h-1/a.c")},
       {},
       {"-Iinc", "-iquote", "s", "-iquote", "q1", "-c", "/t/h-1/a.c", "-iquoteq2"}},
      {"joined -iquote first",
       {"-iquoteq", "-c", "a.c"},
       {Copy(2, "a.c", "/t/h-1/a.c")},
       {},
       {"-iquote", ".", "-iquoteq", "-c", "/t/h-1/a.c"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    EXPECT_EQ(InstrumentedArgs(c.args, info, c.sources, c.link), c.want) << c.what;
  }
}

TEST(Plan, PreprocessArgsKeepWhatShapesTheTextAndDropWhatWritesFiles) {
  struct Case {
    Args args;
    Args want;
  };
  const Case cases[] = {
      {{"-c", "src/a.c", "-o", "a.o", "-DX=1", "-Iinc", "-O2"},
       {"-DX=1", "-Iinc", "-O2", "-iquote", "src", "-E", "-dD", "-x", "c", "/t/a.c"}},
      {{"-MD", "-MF", "a.d", "-MT", "a.o", "-Wp,-MMD,b.d", "-c", "a.c", "-save-temps"},
       {"-iquote", ".", "-E", "-dD", "-x", "c", "/t/a.c"}},
      {{"-U", "Y", "-include", "cfg.h", "a.c", "b.o", "-lm", "-Wl,-z,now", "-o", "prog"},
       {"-U", "Y", "-include", "cfg.h", "-iquote", ".", "-E", "-dD", "-x", "c", "/t/a.c"}},
      // The source's own directory is searched before the user's first -iquote.
      {{"-iquote", "q", "-c", "s/a.c"},
       {"-iquote", "s", "-iquote", "q", "-E", "-dD", "-x", "c", "/t/a.c"}},
      {{"-x", "c", "-c", "a.inc"}, {"-x", "c", "-iquote", ".", "-E", "-dD", "-x", "c", "/t/a.c"}},
  };
  for (const Case& c : cases) {
    const CommandInfo info = ClassifyArgs(c.args);
    ASSERT_FALSE(info.sources.empty());
    EXPECT_EQ(PreprocessArgs(c.args, info, info.sources[0].path, "/t/a.c"), c.want);
  }
}

TEST(Plan, SelectsRegularFilesOnly) {
  EXPECT_EQ(Select({0, "/dev/null"}).reason, "not a regular file");
  EXPECT_EQ(Select({0, "/no/such/file.c"}).reason, "not a regular file");
}

}  // namespace
}  // namespace hookcc
