// The viewers' temporary file: what is written at any offset is read back, and the first
// failure is kept and ends the file's use, for the file itself and for both writers.
#include "spill_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "chrome_trace.h"
#include "diagnostics.h"
#include "output.h"
#include "speedscope.h"
#include "trace_reader.h"

namespace hookreport {
namespace {

TEST(SpillFile, ReadsBackWhatWasWrittenAtAnyOffset) {
  SpillFile f("");
  ASSERT_TRUE(f.ok()) << f.error();
  const char late[] = "written second, read first";
  const char early[] = "0123456789";
  ASSERT_TRUE(f.WriteAt(late, sizeof late, 1 << 20));
  ASSERT_TRUE(f.WriteAt(early, sizeof early, 0));
  ASSERT_TRUE(f.WriteAt("AB", 2, 3));  // over bytes written before
  char a[sizeof late] = {};
  char b[sizeof early] = {};
  ASSERT_TRUE(f.ReadAt(a, sizeof a, 1 << 20));
  ASSERT_TRUE(f.ReadAt(b, sizeof b, 0));
  EXPECT_STREQ(a, late);
  EXPECT_STREQ(b, "012AB56789");
  char gap[4] = {1, 1, 1, 1};  // never written: zeros, not an error
  ASSERT_TRUE(f.ReadAt(gap, sizeof gap, 4096));
  EXPECT_EQ(std::memcmp(gap, "\0\0\0\0", 4), 0);
  EXPECT_EQ(f.error(), "");
}

TEST(SpillFile, TheFirstFailureIsKeptAndRefusesEveryLaterStep) {
  SpillFile f("");
  ASSERT_TRUE(f.WriteAt("abcd", 4, 0));
  char buf[8];
  EXPECT_FALSE(f.ReadAt(buf, sizeof buf, 0));  // the file ends after 4 bytes
  EXPECT_EQ(f.error(), "cannot read a temporary file: Input/output error");
  EXPECT_FALSE(f.WriteAt("efgh", 4, 4));
  EXPECT_FALSE(f.ReadAt(buf, 4, 0));
  f.Fail("something else", ENOSPC);
  EXPECT_EQ(f.error(), "cannot read a temporary file: Input/output error");
}

TEST(SpillFile, ACallersFailureEndsItsUse) {
  SpillFile f("");
  f.Fail("cannot read a temporary file", EIO);
  EXPECT_FALSE(f.ok());
  EXPECT_FALSE(f.WriteAt("a", 1, 0));
  EXPECT_EQ(f.error(), "cannot read a temporary file: Input/output error");
}

TEST(SpillFile, AFileThatCannotBeCreatedRefusesEveryStep) {
  SpillFile f("/nonexistent-hookreport-dir/out.json");
  EXPECT_EQ(f.error(), "cannot create a temporary file: No such file or directory");
  char buf[1];
  EXPECT_FALSE(f.WriteAt("a", 1, 0));
  EXPECT_FALSE(f.ReadAt(buf, 1, 0));
}

// Run in a child, where a file size limit of 4 KiB stays: a write past it, then what the
// file says of it. Exits 0 when the write was refused.
[[noreturn]] void WritePastTheSizeLimit() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  SpillFile f("");
  const bool wrote = f.WriteAt("abcd", 4, 1 << 20);
  std::fprintf(stderr, "%s\n", f.error().c_str());
  _exit(wrote ? 1 : 0);
}

TEST(SpillFile, AWriteThatFailsIsNamed) {
  EXPECT_EXIT(WritePastTheSizeLimit(), testing::ExitedWithCode(0),
              "^cannot write a temporary file: File too large\n$");
}

TEST(SpillFile, BothViewerWritersReportTheirSpillFilesFailure) {
  Diagnostics diag(nullptr);
  NameTable names("n", &diag);
  std::string text;
  Output out(&text);
  const std::string missing = "/nonexistent-hookreport-dir/out.json";
  const std::string expected = "cannot create a temporary file: No such file or directory";
  ChromeTrace chrome(&out, &names, missing);
  Speedscope speedscope(&out, &names, "t", missing);
  EXPECT_EQ(chrome.error(), expected);
  EXPECT_EQ(speedscope.error(), expected);
  ChromeTrace chrome_ok(&out, &names, "");
  Speedscope speedscope_ok(&out, &names, "t", "");
  EXPECT_EQ(chrome_ok.error(), "");
  EXPECT_EQ(speedscope_ok.error(), "");
}

}  // namespace
}  // namespace hookreport
