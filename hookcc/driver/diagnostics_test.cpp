/*
 * Compares the located error line and the report's text with exact strings. The Source records are
 * filled in by hand to stand for the outcomes of a compile, so no compiler runs, and ReportLines
 * returns its lines, so nothing has to be captured from standard error. Exact vectors also check
 * the order of the lines and that there are no extra ones.
 */
#include "driver/diagnostics.h"

#include <gtest/gtest.h>

namespace hookcc {
namespace {

TEST(Diagnostics, FirstErrorLine) {
  struct Case {
    const char* messages;
    int line;
  };
  const Case cases[] = {
      {"", 1},
      {"a.c:7:3: warning: x\na.c:9:1: error: y\n", 9},
      {"a.c:7:3: warning: x\n", 7},
      {"b.c:3:1: error: y\na.c:5:2: error: z\n", 5},
      {"xa.c:3:1: error: y\n", 1},     // another file whose name ends the same
      {"a.c: In function 'f':\n", 1},  // no line number
      {"In file included from a.c:4:\nh.h:2:1: error: q\n", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstErrorLine(c.messages, "a.c"), c.line) << c.messages;
}

TEST(Diagnostics, ReportLines) {
  Source done;
  done.arg = {0, "a.c"};
  done.instrumented = true;
  done.bodies = 3;
  done.functions = 4;
  Source failed;
  failed.arg = {1, "b.c"};
  // Sets the line, the reason and the warning, which is why this source is reported even without
  // `verbose`.
  failed.BuildPlain(6, "does not compile instrumented");
  Source excluded;
  excluded.arg = {2, "c.c"};
  // A reason without a warning: the source shows up only in the verbose report.
  excluded.reason = "excluded by HOOKCC_EXCLUDE";
  const std::vector<Source> all{done, failed, excluded};
  EXPECT_EQ(ReportLines(all, false),
            (std::vector<std::string>{
                "warning: b.c:6: built without instrumentation (does not compile instrumented)"}));
  EXPECT_EQ(ReportLines(all, true),
            (std::vector<std::string>{
                "a.c: 3 of 4 functions instrumented",
                "warning: b.c:6: built without instrumentation (does not compile instrumented)",
                "c.c: built without instrumentation (excluded by HOOKCC_EXCLUDE)"}));
}

TEST(Diagnostics, WarningsNameTheFunctionAndTheObject) {
  Source s;
  s.arg = {0, "cond.c"};
  s.instrumented = true;
  s.bodies = 2;
  s.functions = 3;
  // The last field is the file of the definition; empty means the source itself, so the warning
  // names cond.c.
  s.plain_functions.push_back({"parse_item", 8, "an old-style definition", ""});
  EXPECT_EQ(ReportLines({s}, false),
            (std::vector<std::string>{"warning: cond.c:8: parse_item: built without "
                                      "instrumentation (an old-style definition)"}));
  // The object is named in the warning only; the line with the counts stays without it.
  EXPECT_EQ(ReportLines({s}, true, ".libs/cond.o"),
            (std::vector<std::string>{"warning: cond.c:8: parse_item: built without "
                                      "instrumentation in .libs/cond.o (an old-style definition)",
                                      "cond.c: 2 of 3 functions instrumented"}));
  // Bodies of included project files: counted per file, five files named at most; a
  // definition left plain in one is warned about at its own file and line, only when asked.
  Source h;
  h.arg = {0, "tok.c"};
  h.functions = 10;
  h.bodies = 8;
  // 3 and 4 bodies make the 7 in the expected line; they are part of the 8 in total, not added to
  // them.
  h.included = {{"inc/helpers.h", 3}, {"sub/impl.c", 4}};
  h.plain_functions = {{"tok", 12, "an old-style definition", "sub/impl.c"}};
  // The one plain definition is in an included file, so without `verbose` nothing is said.
  EXPECT_EQ(ReportLines({h}, false), std::vector<std::string>{});
  EXPECT_EQ(ReportLines({h}, true),
            (std::vector<std::string>{
                "warning: sub/impl.c:12: tok: built without instrumentation (an old-style "
                "definition)",
                "tok.c: 8 of 10 functions instrumented (7 in included files: inc/helpers.h 3, "
                "sub/impl.c 4)"}));
  h.plain_functions.clear();
  h.bodies = 9;
  // The bodies add up to 8 over seven files. Five are named, and "+2 more" counts the remaining
  // files, f.h and g.h, not their 3 bodies.
  h.included = {{"a.h", 1}, {"b.h", 1}, {"c.h", 1}, {"d.h", 1}, {"e.h", 1}, {"f.h", 2}, {"g.h", 1}};
  EXPECT_EQ(ReportLines({h}, true),
            (std::vector<std::string>{"tok.c: 9 of 10 functions instrumented (8 in included files: "
                                      "a.h 1, b.h 1, c.h 1, d.h 1, e.h 1, +2 more)"}));
}

}  // namespace
}  // namespace hookcc
