// The program as a user runs it: files, options, exit statuses and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fd_io.h"
#include "trace_fixture.h"

namespace hookreport {
namespace {

namespace fs = std::filesystem;
using fixture::TraceBuilder;

struct CliResult {
  int status;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hookreport_cli_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteTrace(const TraceBuilder& t) {
    WriteFile(dir_ / "KALVORN.DBX", t.events);
    WriteFile(dir_ / "KALVORN.NMS", t.names);
  }

  // Runs hookreport with `args` (shell words) in the test's directory.
  // stdout goes to `out` when given.
  CliResult Hookreport(const std::string& args, std::string out = "") {
    if (out.empty()) out = (dir_ / ".out").string();
    const std::string cmd = "cd '" + dir_.string() + "' && '" HOOKREPORT_BIN "' " + args + " >'" +
                            out + "' 2>'" + (dir_ / ".err").string() + "'";
    const int rc = std::system(cmd.c_str());
    CliResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir_ / ".out"),
                ReadFile(dir_ / ".err")};
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }

  // Runs hookreport with `args`, stdout and stderr captured as by Hookreport() unless
  // `redirect` (shell redirections such as ">&-") says otherwise.
  CliResult HookreportWith(const std::string& args, const std::string& redirect) {
    const std::string cmd =
        "cd '" + dir_.string() + "' && '" HOOKREPORT_BIN "' " + args + " >.out 2>.err " + redirect;
    const int rc = std::system(cmd.c_str());
    CliResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir_ / ".out"),
                ReadFile(dir_ / ".err")};
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }

  fs::path dir_;
};

TraceBuilder Good() {
  return TraceBuilder().Name("main").Name("parse").Enter(1, 0, 1).Enter(2, 5, 1).Exit(2, 8, 1).Exit(
      1, 10, 1);
}

TraceBuilder Damaged() {
  return Good().Enter(1, 20, 1);
}

TEST_F(Cli, VersionAndHelp) {
  EXPECT_EQ(Hookreport("--version").out, "hookreport " HOOK_VERSION "\n");
  const auto help = Hookreport("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: hookreport [OPTIONS] [TRACE...]\n", 0), 0u);
}

TEST_F(Cli, UsageErrorsExitTwoWithOneLine) {
  WriteTrace(Good());
  const std::string help = " (try 'hookreport --help')";
  const struct {
    const char* args;
    std::string line;
    int status;
  } cases[] = {
      {"--nonsense", "hookreport: unknown option '--nonsense'" + help, 2},
      {"-x", "hookreport: unknown option '-x'" + help, 2},
      // An unknown option names the options close to it, which is all it needs to say.
      {"--treee", "hookreport: unknown option '--treee' (did you mean --tree?)", 2},
      {"--flatten", "hookreport: unknown option '--flatten' (did you mean --flat?)", 2},
      {"--callerss f",
       "hookreport: unknown option '--callerss' (did you mean --callers or --callees?)", 2},
      {"--bogus=1", "hookreport: unknown option '--bogus' (did you mean --focus?)", 2},
      {"--depth 0 --tree", "hookreport: --depth: not a positive number: '0'" + help, 2},
      {"--depth 3x --tree", "hookreport: --depth: not a positive number: '3x'" + help, 2},
      {"--tree --flat", "hookreport: only one text report at a time (--flat)" + help, 2},
      {"--svg", "hookreport: option requires an argument: --svg" + help, 2},
      {"--check --tree", "hookreport: --check writes no report" + help, 2},
      {"--names n . extra",
       "hookreport: --events and --names name one trace: give at most one directory" + help, 2},
      {"''", "hookreport: empty directory name" + help, 2},
      {"--chrome ''", "hookreport: --chrome: empty file name" + help, 2},
      {"--dep", "hookreport: option requires an argument: --depth" + help, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = Hookreport(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, MissingOrUnreadableFilesExitTwo) {
  auto r = Hookreport("nowhere");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: nowhere: No such file or directory\n");
  WriteFile(dir_ / "KALVORN.DBX", "");
  fs::create_directory(dir_ / "d");
  r = Hookreport("--events d");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: d: Is a directory\n");
  r = Hookreport("--names d");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: d: Is a directory\n");
}

// An event file whose name file was never created (the recorder found no descriptor for
// it) is still read: every function by its index, and one warning, which --check counts.
TEST_F(Cli, EventFileWithoutNameFile) {
  WriteFile(dir_ / "KALVORN.DBX", Good().events);
  const std::string warning =
      "hookreport: KALVORN.NMS: No such file or directory; functions are shown by index (#N)\n"
      "hookreport: 1 warning: 1 missing name file\n";
  auto r = Hookreport("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_NE(r.out.find("  #1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  #2\n"), std::string::npos) << r.out;
  r = Hookreport("--tree --svg f.svg");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warning);
  EXPECT_NE(r.out.find("#2"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "f.svg").find("data-n=\"#2\""), std::string::npos);
  r = Hookreport("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, warning);
  // The missing file's name is still an input's: no report takes it.
  r = Hookreport("-o KALVORN.NMS");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: KALVORN.NMS: would overwrite the input file\n");
  EXPECT_FALSE(fs::exists(dir_ / "KALVORN.NMS"));
}

// The name file is read as far as an index can name a slot (65,535 slots of 32 bytes):
// what lies past that is one warning, however long it is, and a name file without end
// ends too.
TEST_F(Cli, NameFileReadUpToTheLastSlotAnIndexNames) {
  WriteFile(dir_ / "KALVORN.DBX", Good().events);
  constexpr std::size_t kUseful = 65535 * 32;
  const std::string longer =
      "hookreport: KALVORN.NMS: longer than the 2,097,120 bytes of 65,535 name slots; the rest "
      "is ignored\n"
      "hookreport: 1 warning: 1 name file too long\n";
  const std::string names = Good().names;  // main, parse
  const struct {
    std::size_t size;  // of the name file, zeros after the two names
    const char* err;
    int check;  // --check's status
  } cases[] = {
      {kUseful, "", 0},
      {kUseful + 1, longer.c_str(), 1},
      {kUseful + 32, longer.c_str(), 1},
      {4 * kUseful, longer.c_str(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file = names;
    file.resize(c.size, '\0');
    WriteFile(dir_ / "KALVORN.NMS", file);
    auto r = Hookreport("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("  parse\n"), std::string::npos) << r.out;
    r = Hookreport("--check");
    EXPECT_EQ(r.status, c.check);
  }
  const auto zero = Hookreport("--names /dev/zero --tree");
  EXPECT_EQ(zero.status, 0);
  EXPECT_EQ(zero.err,
            "hookreport: /dev/zero: longer than the 2,097,120 bytes of 65,535 name slots; the "
            "rest is ignored\n"
            "hookreport: 1 warning: 1 name file too long\n");
}

// A standard descriptor that is closed at the start is held on /dev/null, so that no file
// takes its number: a closed stdout is named as such when something is to be written
// there, and is no matter when nothing is; warnings never land in an output file.
TEST_F(Cli, ClosedStandardDescriptors) {
  WriteTrace(Damaged());
  const std::string report = Hookreport("--flat").out;
  ASSERT_NE(report, "");
  const struct {
    const char* args;
    const char* redirect;
    int status;
    const char* err;
  } cases[] = {
      {"--flat", ">&-", 2, "hookreport: stdout: closed\n"},
      {"", ">&-", 2, "hookreport: stdout: closed\n"},
      {"--check", ">&-", 2, "hookreport: stdout: closed\n"},
      {"--help", ">&-", 2, "hookreport: stdout: closed\n"},
      {"--version", ">&-", 2, "hookreport: stdout: closed\n"},
      {"--bogus", ">&-", 2, "hookreport: unknown option '--bogus' (did you mean --focus?)\n"},
      {"-o r.txt", ">&-", 0, nullptr},
      {"--svg f.svg", ">&-", 0, nullptr},
      {"-o r.txt", "<&- >&- 2>&-", 0, nullptr},
      {"--flat", "<&-", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.redirect);
    const auto r = HookreportWith(c.args, c.redirect);
    EXPECT_EQ(r.status, c.status);
    if (c.err) {
      EXPECT_EQ(r.err, c.err);
    }
    if (std::string(c.args) == "-o r.txt") {
      EXPECT_EQ(ReadFile(dir_ / "r.txt"), report);  // no warning in it
      fs::remove(dir_ / "r.txt");
    }
    if (std::string(c.redirect) == "<&-") {
      EXPECT_EQ(r.out, report);
    }
  }
  ASSERT_TRUE(fs::exists(dir_ / "f.svg"));
  EXPECT_GT(fs::file_size(dir_ / "f.svg"), 0u);
}

// Running out of memory is one line and exit 2, with no output file left behind, half
// written or temporary. A stack of 2^20 open calls needs more than 100 MB of address
// space in all. (Not under the sanitizers, whose shadow memory needs the address space.)
TEST_F(Cli, OutOfMemoryIsOneLineAndExitTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
#endif
  TraceBuilder t;
  t.Name("deep");
  for (int i = 0; i < (1 << 20); ++i) t.Enter(1, static_cast<std::uint32_t>(i), 1);
  WriteTrace(t);
  for (const char* args : {"--flat", "-o r.txt --svg f.svg --chrome c.json"}) {
    SCOPED_TRACE(args);
    const std::string cmd = "cd '" + dir_.string() +
                            "' && ulimit -v 100000 && '" HOOKREPORT_BIN "' " + args +
                            " >.out 2>.err";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
    EXPECT_EQ(ReadFile(dir_ / ".err"), "hookreport: out of memory\n");
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    EXPECT_EQ(Files(), (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS"}));
  }
}

TEST_F(Cli, CheckAndStrict) {
  WriteTrace(Good());
  auto r = Hookreport("--check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "trace OK: 4 records, 1 thread, 2 names\n");
  EXPECT_EQ(r.err, "");
  WriteTrace(Damaged());
  r = Hookreport("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hookreport: KALVORN.DBX: offset 32: entry of \"main\" on thread 1 is never exited\n"
            "hookreport: 1 warning: 1 entry never exited\n");
  // Without --strict damage is a warning and the report is written.
  r = Hookreport("");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("main"), std::string::npos);
  EXPECT_EQ(r.err.find("hookreport: 1 warning"), r.err.find('\n') + 1);
}

TEST_F(Cli, StrictLeavesNoOutputFiles) {
  WriteTrace(Damaged());
  WriteFile(dir_ / "old.txt", "old");
  const auto r = Hookreport("--strict -o old.txt --svg f.svg --chrome c.json --speedscope s.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "old.txt"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS", "old.txt"}));
}

// A table larger than the output buffer must not reach stdout in part either.
TEST_F(Cli, StrictWritesNoPartialReport) {
  TraceBuilder t;
  for (int i = 1; i <= 3000; ++i) {
    t.Name("function_" + std::to_string(i));
    t.Enter(static_cast<std::uint16_t>(i), 0, 1).Exit(static_cast<std::uint16_t>(i), 1, 1);
  }
  t.events += "x";
  WriteTrace(t);
  EXPECT_GT(Hookreport("").out.size(), 100000u);
  const auto r = Hookreport("--strict");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hookreport: KALVORN.DBX: offset 48000: trailing partial record of 1 byte\n"
            "hookreport: 1 warning: 1 partial record\n");
}

TEST_F(Cli, OutputFilesAppearComplete) {
  WriteTrace(Good());
  const auto flat = Hookreport("");
  const auto r = Hookreport("-o flat.txt --svg f.svg --chrome c.json --speedscope s.json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "flat.txt"), flat.out);
  EXPECT_EQ(Files(), (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS", "flat.txt", "f.svg",
                                            "c.json", "s.json"}));
  EXPECT_NE(ReadFile(dir_ / "c.json").find("\"traceEvents\""), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "f.svg").find("</svg>"), std::string::npos);
  // A viewer file alone writes nothing on stdout.
  EXPECT_EQ(Hookreport("--svg g.svg").out, "");
}

// A target that is not a regular file is written into, never replaced: a FIFO stays a FIFO
// and its reader gets the report, a symbolic link stays a link and the file it names gets
// the report, and /dev/stdout reaches whatever standard output is.
TEST_F(Cli, NonRegularTargetsAreWrittenIntoNotReplaced) {
  WriteTrace(Good());
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] { from_fifo = ReadFile(dir_ / "fifo"); });
  const auto r = Hookreport("--chrome fifo");
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_NE(from_fifo.find("\"traceEvents\""), std::string::npos);

  WriteFile(dir_ / "real.svg", "old");
  fs::create_symlink("real.svg", dir_ / "link.svg");
  EXPECT_EQ(Hookreport("--svg link.svg").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.svg"));
  EXPECT_NE(ReadFile(dir_ / "real.svg").find("</svg>"), std::string::npos);

  const auto out = Hookreport("--speedscope /dev/stdout");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("speedscope"), std::string::npos);
  EXPECT_EQ(Files(),
            (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS", "fifo", "real.svg", "link.svg"}));
}

TEST_F(Cli, ExplicitFilesAndDirectory) {
  fs::create_directory(dir_ / "run");
  const auto t = Good();
  WriteFile(dir_ / "run" / "KALVORN.DBX", t.events);
  WriteFile(dir_ / "run" / "KALVORN.NMS", t.names);
  WriteFile(dir_ / "ev", t.events);
  WriteFile(dir_ / "nm", t.names);
  const auto a = Hookreport("run");
  const auto b = Hookreport("--events ev --names nm --flat");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("parse"), std::string::npos);
}

// The viewer files carry the name of the directory that holds the trace.
TEST_F(Cli, ViewerFilesNamedAfterTheTraceDirectory) {
  fs::create_directory(dir_ / "run 3");
  const auto t = Good();
  WriteFile(dir_ / "run 3" / "KALVORN.DBX", t.events);
  WriteFile(dir_ / "run 3" / "KALVORN.NMS", t.names);
  ASSERT_EQ(Hookreport("--speedscope s.json --chrome c.json 'run 3/'").status, 0);
  EXPECT_NE(ReadFile(dir_ / "s.json").find("\"name\":\"run 3\""), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "c.json")
                .find("\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,"
                      "\"args\":{\"name\":\"run 3\"}"),
            std::string::npos);
  // In the current directory, the name is that directory's.
  WriteTrace(t);
  ASSERT_EQ(Hookreport("--speedscope s.json").status, 0);
  EXPECT_NE(ReadFile(dir_ / "s.json").find("\"name\":\"" + dir_.filename().string() + "\""),
            std::string::npos);
}

// A program that ran out of space leaves a trace with holes, on a file system that is still
// full: mapping a hole then faults (tmpfs must allocate a page even to map one), but the
// file did not shrink, and the hole reads as zeros (padding). Needs a small tmpfs, which
// the test mounts when it runs as root.
TEST_F(Cli, HoleOnAFullFileSystemReadsAsZeros) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot mount a small tmpfs to fill";
  const fs::path mnt = dir_ / "full";
  fs::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  const std::unique_ptr<const char, void (*)(const char*)> unmount(
      mnt.c_str(), [](const char* p) { umount2(p, MNT_DETACH); });
  const TraceBuilder before = TraceBuilder().Name("main").Enter(1, 0, 1).Exit(1, 5, 1);
  const TraceBuilder after = TraceBuilder().Enter(1, 6, 1).Exit(1, 9, 1);
  constexpr off_t kHole = 300 << 10;
  {
    const int fd = open((mnt / "KALVORN.DBX").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(fdio::WriteAll(fd, before.events));
    ASSERT_EQ(pwrite(fd, after.events.data(), after.events.size(), kHole),
              static_cast<ssize_t>(after.events.size()));
    close(fd);
  }
  WriteFile(mnt / "KALVORN.NMS", before.names);
  {
    const int fd = open((mnt / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  const auto r = Hookreport("full");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The same calls without the hole, read from an ordinary directory.
  fs::create_directory(dir_ / "plain");
  WriteFile(dir_ / "plain" / "KALVORN.DBX", before.events + after.events);
  WriteFile(dir_ / "plain" / "KALVORN.NMS", before.names);
  EXPECT_EQ(r.out, Hookreport("plain").out);
  EXPECT_NE(r.out.find("main"), std::string::npos);
}

TEST_F(Cli, WriteFailuresExitTwo) {
  WriteTrace(Good());
  auto r = Hookreport("-o no/such/dir.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: no/such/dir.txt: No such file or directory\n");
  if (fs::exists("/dev/full")) {
    r = Hookreport("--tree", "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hookreport: stdout: No space left on device\n");
  }
}

// A report is never written over one of its inputs, whatever name leads to it, nor two
// reports into one file; the inputs stay as they were and nothing else is created.
TEST_F(Cli, OutputOntoAnInputIsRefused) {
  const auto t = Good();
  WriteTrace(t);
  WriteFile(dir_ / "ev", t.events);
  ASSERT_EQ(link((dir_ / "KALVORN.DBX").c_str(), (dir_ / "hard.dbx").c_str()), 0);
  fs::create_symlink("KALVORN.NMS", dir_ / "soft.nms");
  const struct {
    const char* args;
    const char* line;
  } cases[] = {
      {"-o KALVORN.DBX", "hookreport: KALVORN.DBX: would overwrite the input file\n"},
      {"--svg ./KALVORN.NMS",
       "hookreport: ./KALVORN.NMS: would overwrite the input file "
       "KALVORN.NMS\n"},
      {"--chrome hard.dbx", "hookreport: hard.dbx: would overwrite the input file KALVORN.DBX\n"},
      {"--speedscope soft.nms",
       "hookreport: soft.nms: would overwrite the input file KALVORN.NMS\n"},
      {"--tree -o ev --events ev", "hookreport: ev: would overwrite the input file\n"},
      {"--svg a.svg --chrome ./a.svg", "hookreport: a.svg: named for two outputs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = Hookreport(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir_ / "KALVORN.DBX"), t.events);
    EXPECT_EQ(ReadFile(dir_ / "KALVORN.NMS"), t.names);
    EXPECT_EQ(ReadFile(dir_ / "ev"), t.events);
    EXPECT_EQ(Files(),
              (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS", "ev", "hard.dbx", "soft.nms"}));
  }
  // Standard output appended to the event file would feed the reader its own report.
  const std::string cmd =
      "cd '" + dir_.string() + "' && '" HOOKREPORT_BIN "' --dump >>KALVORN.DBX 2>err.txt";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
  EXPECT_EQ(ReadFile(dir_ / "err.txt"),
            "hookreport: stdout: would overwrite the input file KALVORN.DBX\n");
  EXPECT_EQ(ReadFile(dir_ / "KALVORN.DBX"), t.events);
  // Distinct files, and streams such as /dev/null named twice, are fine.
  EXPECT_EQ(Hookreport("--svg /dev/null --chrome /dev/null -o flat.txt").status, 0);
}

// Interrupted while it reads (the event file is a FIFO that the test keeps open, so the
// program is certainly mid-run), hookreport removes its temporary output files and dies of
// the signal.
TEST_F(Cli, SignalsRemoveTemporaryOutputs) {
  TraceBuilder names;
  names.Name("main").Name("parse");
  WriteFile(dir_ / "KALVORN.NMS", names.names);
  ASSERT_EQ(mkfifo((dir_ / "ev.fifo").c_str(), 0600), 0);
  TraceBuilder body;
  for (std::uint32_t i = 0; i < 50000; ++i) body.Enter(1, i, 1).Enter(2, i, 1).Exit(2, i, 1);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(HOOKREPORT_BIN, "hookreport", "--events", "ev.fifo", "--chrome", "c.json",
            "--speedscope", "s.json", "--svg", "f.svg", "-o", "flat.txt",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const int fifo = open((dir_ / "ev.fifo").c_str(), O_WRONLY);  // waits for the reader
    ASSERT_GE(fifo, 0);
    ASSERT_TRUE(fdio::WriteAll(fifo, body.events));
    // Four temporary files (the outputs'), created before the event file is read.
    const auto temps = [&] {
      int n = 0;
      for (const auto& name : Files())
        n += name.find(".json.") != std::string::npos || name.find(".svg.") != std::string::npos ||
             name.find(".txt.") != std::string::npos;
      return n;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temps() < 4 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(temps(), 4);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, sig);
    EXPECT_EQ(Files(), (std::set<std::string>{"KALVORN.NMS", "ev.fifo"}));
  }
}

// With stdout's reader gone (`hookreport | head`), hookreport ends by SIGPIPE as a filter
// does, and leaves no output file behind; with SIGPIPE ignored, the failed write is an
// error like any other.
TEST_F(Cli, ABrokenPipeEndsTheRunWithNoFileLeft) {
  WriteTrace(Good());
  for (const auto action : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(action == SIG_DFL ? "SIGPIPE default" : "SIGPIPE ignored");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // the reader is gone before anything is written
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGPIPE, action);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      dup2(p[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execl(HOOKREPORT_BIN, "hookreport", "--flat", "--svg", "f.svg", "--chrome", "c.json",
            "--speedscope", "s.json", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    close(err[1]);
    std::string message;
    ASSERT_TRUE(fdio::ReadToEnd(err[0], &message));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (action == SIG_DFL) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
      EXPECT_EQ(message, "");
      EXPECT_EQ(Files(), (std::set<std::string>{"KALVORN.DBX", "KALVORN.NMS"}));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
      EXPECT_EQ(message, "hookreport: stdout: Broken pipe\n");
      for (const char* f : {"f.svg", "c.json", "s.json"}) fs::remove(dir_ / f);  // complete
    }
  }
}

// Two runs made for --diff: parse gone, lex new, eval slower, main the same.
TEST_F(Cli, DiffOfTwoRuns) {
  fs::create_directory(dir_ / "base");
  TraceBuilder base;
  base.Name("main").Name("eval").Name("parse");
  base.Enter(1, 0, 1).Enter(2, 10, 1).Exit(2, 30, 1).Enter(3, 30, 1).Exit(3, 40, 1).Exit(1, 50, 1);
  WriteFile(dir_ / "base" / "KALVORN.DBX", base.events);
  WriteFile(dir_ / "base" / "KALVORN.NMS", base.names);
  TraceBuilder now;  // other indexes for the same names: rows are matched by name
  now.Name("eval").Name("main").Name("lex");
  now.Enter(2, 0, 1).Enter(1, 10, 1).Exit(1, 90, 1).Enter(3, 90, 1).Exit(3, 95, 1).Exit(2, 115, 1);
  WriteTrace(now);
  const auto r = Hookreport("--diff base");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "2 runs: base 1 thread, 50 ms wall, 3 calls, 6 records; this 1 thread, 115 ms wall, 3 "
            "calls, 6 records\n\n"
            "Flat profile against the base run, by the change of self time:\n\n"
            " base self    self ms     change base total   total ms     change base calls      "
            "calls     change  name\n"
            "        20         80        +60         20         80        +60          1          "
            "1         +0  eval\n"
            "        20         30        +10         50        115        +65          1          "
            "1         +0  main\n"
            "        10          -        -10         10          -        -10          1          "
            "-         -1  parse (gone)\n"
            "         -          5         +5          -          5         +5          -          "
            "1         +1  lex (new)\n"
            "        50        115        +65" +
                std::string(66, ' ') + "  total\n");
  // Equal changes (main +10, parse -10) go by name. --limit and -o apply; a missing base
  // is an error naming its file.
  const auto limited = Hookreport("--diff base --limit 1 -o d.txt");
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_NE(ReadFile(dir_ / "d.txt").find("eval\n        (3 rows not shown)\n"), std::string::npos);
  // --min takes the larger share of the two runs: parse's 20% and lex's 4% are under 50%.
  const auto min = Hookreport("--diff base --min 50");
  EXPECT_EQ(min.status, 0) << min.err;
  EXPECT_NE(min.out.find(" main\n        (2 rows not shown: total time under 50% in both runs)\n"),
            std::string::npos)
      << min.out;
  // A --focus or --exclude name may be of one run only. Focused on lex, the new function,
  // main is its context in this run and has no calls shown in the base: a row of zeros,
  // not a new function.
  const auto focus = Hookreport("--diff base --focus lex");
  EXPECT_EQ(focus.status, 0) << focus.err;
  EXPECT_NE(focus.out.find("\n         -          5         +5          -          5         +5"
                           "          -          1         +1  lex (new)\n"
                           "         0          0         +0          0          5         +5"
                           "          0          1         +1  main\n"),
            std::string::npos)
      << focus.out;
  const auto exclude = Hookreport("--diff base --exclude parse --exclude lex");
  EXPECT_EQ(exclude.status, 0) << exclude.err;
  EXPECT_EQ(exclude.out.find("parse"), std::string::npos);
  EXPECT_EQ(exclude.out.find("lex"), std::string::npos);
  EXPECT_NE(exclude.out.find("        20         30        +10         40        110        +70"),
            std::string::npos)
      << exclude.out;
  const auto neither = Hookreport("--diff base --exclude lx");
  EXPECT_EQ(neither.status, 2);
  EXPECT_EQ(neither.out, "");
  EXPECT_EQ(neither.err,
            "hookreport: --exclude: no function matches 'lx' (close: lex) (try 'hookreport "
            "--help')\n");
  const auto missing = Hookreport("--diff nowhere");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "hookreport: nowhere: No such file or directory\n");
}

// What longjmp leaves is no damage: --check and --strict pass, and say what was mended.
TEST_F(Cli, NonLocalExitsPassCheckAndStrict) {
  TraceBuilder t;
  t.Name("main").Name("parse").Name("eval").Name("token");
  t.Enter(1, 0, 1).Enter(2, 10, 1).Enter(3, 20, 1).Enter(4, 30, 1).Exit(1, 50, 1);
  WriteTrace(t);
  auto r = Hookreport("--check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "trace OK: 5 records, 1 thread, 4 names, 1 non-local exit (3 frames unwound)\n");
  EXPECT_EQ(r.err, "");
  r = Hookreport("--strict");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("1 thread, 50 ms wall, 4 calls, 5 records, 1 non-local exit (3 frames "
                        "unwound)\n\n",
                        0),
            0u);
}

TEST_F(Cli, UnknownFunctionNamesAreUsageErrors) {
  WriteTrace(Good());
  const auto r = Hookreport("--callees prase");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hookreport: --callees: no function matches 'prase' (close: parse) (try 'hookreport "
            "--help')\n");
  const auto focus = Hookreport("--focus 'par*' --graph");
  EXPECT_EQ(focus.status, 0) << focus.err;
  EXPECT_NE(focus.out.find("parse [1]"), std::string::npos);
}

// A trace of damaged records costs a warning line for the first 20 of each kind only.
TEST_F(Cli, DamageIsCappedInWarningLines) {
  TraceBuilder t = Good();
  for (int i = 0; i < 100000; ++i) t.Record(1, 7, 0);
  WriteTrace(t);
  const auto r = Hookreport("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 21);
  EXPECT_NE(r.err.find("hookreport: 100,000 warnings: 100,000 records with thread 0 (99,980 not "
                       "shown)\n"),
            std::string::npos);
}

// A directory of per-process traces, as HOOKREC_DIR=run/%p leaves it.
class CliProcesses : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    for (const auto& [name, t] : {std::pair{"12041", First()}, std::pair{"12042", Second()}}) {
      fs::create_directories(dir_ / "run" / name);
      WriteFile(dir_ / "run" / name / "KALVORN.DBX", t.events);
      WriteFile(dir_ / "run" / name / "KALVORN.NMS", t.names);
    }
    fs::create_directories(dir_ / "run" / "notes");  // no trace: not a process
  }
  static TraceBuilder First() {
    return TraceBuilder()
        .Name("main")
        .Name("parse")
        .Enter(1, 100, 1)
        .Enter(2, 105, 1)
        .Exit(2, 108, 1)
        .Exit(1, 110, 1);
  }
  static TraceBuilder Second() {
    return TraceBuilder()
        .Name("parse")
        .Name("main")
        .Enter(2, 103, 1)
        .Enter(1, 104, 1)
        .Exit(1, 120, 1)
        .Exit(2, 130, 1);
  }
};

TEST_F(CliProcesses, OperandsOfEveryForm) {
  const std::string line =
      "2 processes (12041: 0-10 ms, 12042: 3-30 ms), 2 threads, 30 ms wall, 4 calls, 8 "
      "records; times summed over processes and threads\n";
  const auto all = Hookreport("run");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out.substr(0, all.out.find('\n') + 1), line);
  EXPECT_NE(all.out.find("  51.35         19         19          2"), std::string::npos)
      << all.out;  // parse: 3 ms in the first, 16 in the second
  // The same traces named one by one, or by their event files: the same report.
  EXPECT_EQ(Hookreport("run/12041 run/12042").out, all.out);
  EXPECT_EQ(Hookreport("run/12041/KALVORN.DBX run/12042/").out, all.out);
  // One trace directory is one trace as before; its event file the same.
  EXPECT_EQ(Hookreport("run/12041/KALVORN.DBX").out, Hookreport("run/12041").out);
  EXPECT_EQ(Hookreport("run/12041").out.rfind("1 thread, 10 ms wall", 0), 0u);
  // --processes: each process's table after the merged one.
  const auto each = Hookreport("--processes run");
  EXPECT_EQ(each.status, 0);
  EXPECT_NE(each.out.find("\nFlat profile, process 12041:\n"), std::string::npos);
  EXPECT_NE(each.out.find("\nFlat profile, process 12042:\n"), std::string::npos);
}

TEST_F(CliProcesses, CheckNamesEachTrace) {
  auto r = Hookreport("--check run");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "run/12041/KALVORN.DBX: trace OK: 4 records, 1 thread, 2 names\n"
            "run/12042/KALVORN.DBX: trace OK: 4 records, 1 thread, 2 names\n");
  WriteFile(dir_ / "run" / "12042" / "KALVORN.DBX", Second().Enter(1, 140, 1).events);
  r = Hookreport("--check run");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "hookreport: run/12042/KALVORN.DBX: offset 32: entry of \"parse\" on thread 1 is "
            "never exited\n"
            "hookreport: run/12042/KALVORN.DBX: 1 warning: 1 entry never exited\n");
}

// A trace that cannot be read is reported; the others are still read, and the exit is 2.
TEST_F(CliProcesses, AnUnreadableTraceLeavesTheOthers) {
  fs::create_directories(dir_ / "run" / "12043" / "KALVORN.DBX");
  const auto r = Hookreport("run");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hookreport: run/12043/KALVORN.DBX: Is a directory\n");
  EXPECT_EQ(r.out.rfind("2 processes (12041: 0-10 ms, 12042: 3-30 ms)", 0), 0u) << r.out;
  const auto missing = Hookreport("run nowhere");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "hookreport: nowhere: No such file or directory\n"
            "hookreport: run/12043/KALVORN.DBX: Is a directory\n");
  EXPECT_NE(missing.out.find("Flat profile"), std::string::npos);
}

TEST_F(CliProcesses, NoTraceSaysWhatToDo) {
  fs::create_directories(dir_ / "empty");
  const struct {
    const char* args;
    const char* hookrec_dir;
    const char* line;
  } cases[] = {
      {"", nullptr,
       "hookreport: no trace in .: run the instrumented program here first, or name its "
       "directory (hookreport DIR)\n"},
      {"empty", nullptr,
       "hookreport: no trace in empty: run the instrumented program there first, or name its "
       "directory (hookreport DIR)\n"},
      {"", "/tmp/runs/%p",
       "hookreport: no trace in .: run the instrumented program here first, or name its "
       "directory (hookreport DIR); HOOKREC_DIR is set (/tmp/runs/%p): hookreport /tmp/runs\n"},
      {"", "/tmp/one",
       "hookreport: no trace in .: run the instrumented program here first, or name its "
       "directory (hookreport DIR); HOOKREC_DIR is set (/tmp/one): hookreport /tmp/one\n"},
      {"", "/tmp/%p/x",
       "hookreport: no trace in .: run the instrumented program here first, or name its "
       "directory (hookreport DIR); HOOKREC_DIR is set (/tmp/%p/x)\n"},
      {"--check", nullptr,
       "hookreport: no trace in .: run the instrumented program here first, or name its "
       "directory (hookreport DIR)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.hookrec_dir) setenv("HOOKREC_DIR", c.hookrec_dir, 1);
    const auto r = Hookreport(c.args);
    unsetenv("HOOKREC_DIR");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

// --diff takes a directory of traces as either run.
TEST_F(CliProcesses, DiffOfDirectoriesOfTraces) {
  fs::create_directories(dir_ / "base");
  const TraceBuilder t = First();
  WriteFile(dir_ / "base" / "KALVORN.DBX", t.events);
  WriteFile(dir_ / "base" / "KALVORN.NMS", t.names);
  const auto r = Hookreport("--diff base run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("this 2 processes (12041: 0-10 ms, 12042: 3-30 ms)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("         3         19        +16"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace hookreport
