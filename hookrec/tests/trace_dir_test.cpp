// HOOKREC_DIR: where a process writes its trace, and a trace per process with %p.
//
// The pattern's expansion is tested on its own; everything else with small C programs
// built through hookcc against each recorder, as a user's build would, run with the
// setting and read back through the format header.
#include "trace_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_output.h"
#include "file_bytes.h"
#include "trace_format.h"

namespace {

namespace fs = std::filesystem;

// ---- the pattern ------------------------------------------------------------------------

struct Expansion {
  const char* pattern;
  const char* exe;
  const char* expanded;  // nullptr: the pattern cannot be used
  bool per_process;
};

TEST(TraceDirPattern, Escapes) {
  const Expansion cases[] = {
      {"/tmp/t/%p", "prog", "/tmp/t/4321", true},
      {"t-%p.%e", "prog", "t-4321.prog", true},
      {"%e", "minigzip", "minigzip", false},
      {"a%%p", "prog", "a%p", false},
      {"%%%p%%", "prog", "%4321%", true},
      {"plain/dir", "prog", "plain/dir", false},
      {"%p%p", "prog", "43214321", true},
      {"t/%x", "prog", nullptr, false},   // unknown escape
      {"t/%", "prog", nullptr, false},    // a % at the end
      {"t/%P", "prog", nullptr, false},   // escapes are case-sensitive
      {"t/%e", nullptr, nullptr, false},  // no program name to be had
      {"", "prog", nullptr, false},
  };
  for (const Expansion& c : cases) {
    SCOPED_TRACE(c.pattern);
    char out[64];
    bool per_process = !c.per_process;
    const bool ok = hookrec::ExpandTraceDir(c.pattern, 4321, c.exe, out, sizeof out, per_process);
    ASSERT_EQ(ok, c.expanded != nullptr);
    if (ok) {
      EXPECT_STREQ(out, c.expanded);
      EXPECT_EQ(per_process, c.per_process);
    }
  }
}

TEST(TraceDirPattern, ResultsThatDoNotFitAreRefused) {
  char out[8];
  bool per_process;
  EXPECT_TRUE(hookrec::ExpandTraceDir("abcdefg", 1, "x", out, sizeof out, per_process));
  EXPECT_FALSE(hookrec::ExpandTraceDir("abcdefgh", 1, "x", out, sizeof out, per_process));
  EXPECT_FALSE(hookrec::ExpandTraceDir("abcd%p", 123456, "x", out, sizeof out, per_process));
  EXPECT_FALSE(hookrec::ExpandTraceDir("ab%e", 1, "program", out, sizeof out, per_process));
  EXPECT_TRUE(hookrec::ExpandTraceDir("a%p", 999999, "x", out, sizeof out, per_process));
  EXPECT_STREQ(out, "a999999");
}

// ---- traces -----------------------------------------------------------------------------

struct Rec {
  unsigned Index;
  std::uint32_t Time;
  int Thread;
};

using file_bytes::ReadFile;
using file_bytes::WriteFile;

// The records of an event file, padding (all-zero records) left out.
std::vector<Rec> Records(const std::string& bytes) {
  std::vector<Rec> out;
  static const char zero[trace::kRecordSize] = {};
  for (std::size_t off = 0; off + trace::kRecordSize <= bytes.size(); off += trace::kRecordSize) {
    if (std::memcmp(bytes.data() + off, zero, sizeof zero) == 0) continue;
    const trace::Kalvorn k =
        trace::DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data() + off));
    out.push_back({k.Index, k.Time, k.Thread});
  }
  return out;
}

std::vector<std::string> Names(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t off = 0; off + trace::kSlotSize <= bytes.size(); off += trace::kSlotSize)
    out.emplace_back(bytes.data() + off, strnlen(bytes.data() + off, trace::kSlotSize));
  return out;
}

// One trace directory read back: its records, names, and each record's name.
struct Trace {
  std::vector<Rec> recs;
  std::vector<std::string> names;

  explicit Trace(const fs::path& dir)
      : recs(Records(ReadFile(dir / trace::kEventFileName))),
        names(Names(ReadFile(dir / trace::kNameFileName))) {}

  std::string NameOf(const Rec& r) const {
    return r.Index >= 1 && r.Index <= names.size() ? names[r.Index - 1]
                                                   : "#" + std::to_string(r.Index);
  }
  // The first fault: thread 0, time going back on a thread, an exit that does not close
  // the innermost entry of its thread, an entry never exited. "" for a balanced trace.
  std::string Fault() const {
    std::map<int, std::vector<unsigned>> stacks;
    std::map<int, std::uint32_t> last;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const Rec& r = recs[i];
      const std::string at = "record " + std::to_string(i) + ": ";
      if (r.Thread == 0) return at + "thread 0";
      const int t = std::abs(r.Thread);
      if (last.count(t) && r.Time < last[t]) return at + "time goes back on its thread";
      last[t] = r.Time;
      auto& stack = stacks[t];
      if (r.Thread > 0) {
        stack.push_back(r.Index);
      } else if (stack.empty() || stack.back() != r.Index) {
        return at + "exit of " + NameOf(r) + " does not close the innermost entry";
      } else {
        stack.pop_back();
      }
    }
    for (auto& [t, stack] : stacks)
      if (!stack.empty())
        return "thread " + std::to_string(t) + " left " + names[stack.back() - 1] + " open";
    return "";
  }
  // Calls (entries) per name.
  std::map<std::string, int> Calls() const {
    std::map<std::string, int> out;
    for (const Rec& r : recs)
      if (r.Thread > 0) ++out[NameOf(r)];
    return out;
  }
  // Per thread, the name and direction of each record, times left out.
  std::map<int, std::vector<std::string>> Shape() const {
    std::map<int, std::vector<std::string>> out;
    for (const Rec& r : recs)
      out[std::abs(r.Thread)].push_back((r.Thread > 0 ? "+" : "-") + NameOf(r));
    return out;
  }
};

// The directories below `base`, by name.
std::vector<std::string> Subdirs(const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(base))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Everything below `base`, as relative paths.
std::set<std::string> Tree(const fs::path& base) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(base))
    out.insert(fs::relative(e.path(), base).string());
  return out;
}

struct Library {
  const char* name;  // HOOKCC_RECORDER's value
};
void PrintTo(const Library& l, std::ostream* os) {
  *os << l.name;
}
const Library kLibraries[] = {{"write"}, {"mapped"}};

using child_output::Result;  // status kTimedOut (1000) when the run had to be killed

struct RunOptions {
  std::optional<std::string> hookrec_dir{};  // HOOKREC_DIR; unset when empty optional
  std::optional<uid_t> uid{};
  int timeout_seconds = 60;
  // The program itself calls what is not async-signal-safe (fork) from a signal handler:
  // ThreadSanitizer is told not to report that of it.
  bool unsafe_handler = false;
};

// A fresh directory per test, removed afterwards; the programs are built into bin/.
class TraceDir : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hookrec-dir-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "run");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Builds the C program `source` through hookcc against the library under test.
  std::string Build(const std::string& name, const std::string& source) {
    const fs::path bin = dir_ / "bin";
    WriteFile(bin / (name + ".c"), source);
    const std::string log = (bin / (name + ".log")).string();
    const std::string command = "cd '" + bin.string() + "' && HOOKCC_RECORDER=" + GetParam().name +
                                " '" HOOKCC "' '" TEST_CC "' " TEST_CFLAGS " -O1 " + name +
                                ".c -o " + name + " -lpthread >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << ReadFile(log);
    return (bin / name).string();
  }

  // Runs argv in `cwd` (dir_/run unless given) with HOOKREC_DIR as the options say; its
  // stdout is returned. Killed after the timeout, so that a hang fails the test.
  Result Run(std::vector<std::string> argv, const RunOptions& opt = {}, const fs::path& cwd = {}) {
    const fs::path where = cwd.empty() ? dir_ / "run" : cwd;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (chdir(where.c_str()) != 0) _exit(120);
      if (opt.uid && (setgid(*opt.uid) != 0 || setuid(*opt.uid) != 0)) _exit(121);
      if (opt.hookrec_dir) {
        setenv("HOOKREC_DIR", opt.hookrec_dir->c_str(), 1);
      } else {
        unsetenv("HOOKREC_DIR");
      }
      if (opt.unsafe_handler) setenv("TSAN_OPTIONS", "report_signal_unsafe=0", 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(122);
    }
    close(out[1]);
    return child_output::Collect(pid, out[0], opt.timeout_seconds);
  }

  // hookreport --check on one trace directory: OK, exit 0.
  void ExpectCheckOk(const fs::path& trace_dir) {
    const std::string command = "'" HOOKREPORT "' --check '" + trace_dir.string() + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("trace OK")) << out;
  }

  fs::path dir_;
};

// A writer and a reader of numbers, one program: `tool w N` writes N lines, `tool r` sums
// what it reads. Exec'd by the fork tests too.
const char kTool[] = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static void emit(int i) { printf("%d\n", i); }
static long parse(const char* s) { return atol(s); }
int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "w") == 0) {
    int n = atoi(argv[2]);
    for (int i = 0; i < n; i++) emit(i);
    return 0;
  }
  char line[64];
  long sum = 0;
  while (fgets(line, sizeof line, stdin)) sum += parse(line);
  printf("sum %ld\n", sum);
  return 0;
}
)";

// Two instrumented processes in a pipeline: a trace each, each whole.
TEST_P(TraceDir, PipelineLeavesATracePerProcess) {
  const std::string tool = Build("tool", kTool);
  const fs::path traces = dir_ / "traces";
  fs::create_directory(traces);
  const Result r = Run({"/bin/sh", "-c", "'" + tool + "' w 300 | '" + tool + "' r"},
                       {.hookrec_dir = traces.string() + "/%p"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sum 44850\n");
  const auto dirs = Subdirs(traces);
  ASSERT_EQ(dirs.size(), 2u);
  std::vector<std::map<std::string, int>> calls;
  for (const auto& d : dirs) {
    SCOPED_TRACE(d);
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);  // a process id
    EXPECT_EQ(fs::status(traces / d).permissions() & fs::perms::all, fs::perms::owner_all);
    const Trace t(traces / d);
    EXPECT_EQ(t.Fault(), "");
    calls.push_back(t.Calls());
    ExpectCheckOk(traces / d);
  }
  const std::map<std::string, int> writer = {{"main", 1}, {"emit", 300}};
  const std::map<std::string, int> reader = {{"main", 1}, {"parse", 300}};
  EXPECT_TRUE((calls[0] == writer && calls[1] == reader) ||
              (calls[0] == reader && calls[1] == writer));
}

// A program that forks from inside two calls (main, spawn) while a second thread is inside
// a call of its own; the child does `work N` calls of its own, or none, then exits.
const char kForker[] = R"(
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
static int ready[2], hold[2];
static void waiting(void) {
  char c = 1;
  if (write(ready[1], &c, 1) != 1 || read(hold[0], &c, 1) != 1) abort();
}
static void* worker(void* arg) {
  waiting();
  return arg;
}
static volatile long sink;
static void work(int i) { sink = sink + i; }
static void child_main(int n) {
  for (int i = 0; i < n; i++) work(i);
}
static void spawn(int n) {
  pid_t p = fork();
  if (p == 0) {
    if (n > 0) child_main(n);
    exit(0);
  }
  int status;
  if (waitpid(p, &status, 0) != p || status != 0) abort();
}
int main(int argc, char** argv) {
  pthread_t t;
  char c;
  if (pipe(ready) != 0 || pipe(hold) != 0) return 1;
  work(1);
  pthread_create(&t, 0, worker, 0);
  if (read(ready[0], &c, 1) != 1) return 1;
  spawn(atoi(argv[1]));
  work(2);
  printf("done\n");
  return 0;
}
)";

// The child records its own trace: the calls open on the forking thread entered first, at
// the time of its first record, its names with the parent's indexes, nothing of the
// parent's other thread; the parent's trace is the same as with a child that does nothing.
TEST_P(TraceDir, ForkChildRecordsItsOwnTrace) {
  const std::string forker = Build("forker", kForker);
  const fs::path idle = dir_ / "idle", busy = dir_ / "busy";
  fs::create_directory(idle);
  fs::create_directory(busy);
  // 100,000 calls: the mapped recorder's child grows its file without the preparer thread.
  const Result a = Run({forker, "0"}, {.hookrec_dir = idle.string() + "/%p"});
  const Result b = Run({forker, "100000"}, {.hookrec_dir = busy.string() + "/%p"});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(a.out, "done\n");
  EXPECT_EQ(b.out, "done\n");
  // The idle child never recorded: no directory of its own.
  ASSERT_EQ(Subdirs(idle).size(), 1u);
  const auto dirs = Subdirs(busy);
  ASSERT_EQ(dirs.size(), 2u);
  const Trace parent_idle(idle / Subdirs(idle)[0]);
  // The parent is the one with two threads.
  const Trace first(busy / dirs[0]), second(busy / dirs[1]);
  const bool first_is_parent = first.Shape().size() == 2;
  const Trace& parent = first_is_parent ? first : second;
  const Trace& child = first_is_parent ? second : first;
  const fs::path child_dir = busy / dirs[first_is_parent ? 1 : 0];

  EXPECT_EQ(parent.Fault(), "");
  EXPECT_EQ(parent.Shape(), parent_idle.Shape());
  EXPECT_EQ(parent.names, parent_idle.names);

  EXPECT_EQ(child.Fault(), "");
  ExpectCheckOk(child_dir);
  const auto shape = child.Shape();
  ASSERT_EQ(shape.size(), 1u);  // the forking thread only
  ASSERT_EQ(shape.begin()->first, 1);
  const std::vector<std::string>& seq = shape.begin()->second;
  ASSERT_GE(seq.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + 3),
            (std::vector<std::string>{"+main", "+spawn", "+child_main"}));
  EXPECT_EQ(std::vector<std::string>(seq.end() - 3, seq.end()),
            (std::vector<std::string>{"-child_main", "-spawn", "-main"}));
  EXPECT_EQ(child.recs[0].Time, child.recs[2].Time);  // stamped with its first record's time
  EXPECT_EQ(child.recs[1].Time, child.recs[2].Time);
  EXPECT_EQ(child.Calls(), (std::map<std::string, int>{
                               {"main", 1}, {"spawn", 1}, {"child_main", 1}, {"work", 100000}}));
  // The names the parent had given keep their indexes in the child's name file.
  ASSERT_EQ(parent.names.size(), 5u);
  ASSERT_EQ(child.names.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(child.names[i], parent.names[i]) << i;
  EXPECT_EQ(child.names[5], "child_main");
}

// fork then exec: the exec'd program records into the child's directory; with %e in the
// pattern a child that recorded before the exec keeps its trace beside the new program's.
const char kExecer[] = R"(
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
static void before_exec(void) {}
static void launch(const char* tool, int record_first) {
  pid_t p = fork();
  if (p == 0) {
    if (record_first) before_exec();
    execl(tool, tool, "w", "5", (char*)0);
    _exit(127);
  }
  int status;
  if (waitpid(p, &status, 0) != p || status != 0) abort();
}
int main(int argc, char** argv) {
  launch(argv[1], strcmp(argv[2], "record") == 0);
  return 0;
}
)";

TEST_P(TraceDir, ExecdProgramsRecordIntoTheirProcessDirectory) {
  const std::string tool = Build("tool", kTool);
  const std::string execer = Build("execer", kExecer);
  struct Case {
    const char* child;                // "record": the child records before its exec
    const char* pattern;              // below the case's own directory
    std::vector<std::string> traces;  // each directory's name with the pid left out
  };
  const Case cases[] = {
      {"plain", "%p", {"", ""}},
      {"record", "%p", {"", ""}},  // the exec'd program's trace replaces the child's
      {"record", "%p.%e", {".execer", ".execer", ".tool"}},
      {"plain", "%p.%e", {".execer", ".tool"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " " + c.pattern);
    const fs::path base = dir_ / ("case" + std::to_string(n++));
    fs::create_directory(base);
    const Result r = Run({execer, tool, c.child}, {.hookrec_dir = (base / c.pattern).string()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n1\n2\n3\n4\n");
    std::vector<std::string> suffixes;
    std::map<std::string, std::vector<std::string>> by_pid;  // pid: its suffixes
    int tools = 0;
    for (const auto& d : Subdirs(base)) {
      const std::size_t digits = d.find_first_not_of("0123456789");
      const std::string pid = d.substr(0, digits), suffix = d.substr(pid.size());
      ASSERT_FALSE(pid.empty()) << d;
      suffixes.push_back(suffix);
      by_pid[pid].push_back(suffix);
      const Trace t(base / d);
      const bool is_tool = std::find(t.names.begin(), t.names.end(), "emit") != t.names.end();
      tools += is_tool;
      if (is_tool) {
        EXPECT_EQ(t.Fault(), "") << d;
        EXPECT_EQ(t.Calls(), (std::map<std::string, int>{{"main", 1}, {"emit", 5}})) << d;
      } else if (suffix != ".execer" || t.names.size() < 3) {
        EXPECT_EQ(t.Fault(), "") << d;  // the parent's: whole
        EXPECT_EQ(t.Calls(), (std::map<std::string, int>{{"main", 1}, {"launch", 1}})) << d;
      } else {
        // The child before its exec: the calls open at the fork, and its own; the exec
        // ends the image without an exit of any.
        EXPECT_EQ(t.Calls(),
                  (std::map<std::string, int>{{"main", 1}, {"launch", 1}, {"before_exec", 1}}))
            << d;
      }
    }
    EXPECT_EQ(tools, 1);
    std::sort(suffixes.begin(), suffixes.end());
    std::vector<std::string> want = c.traces;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(suffixes, want);
    EXPECT_EQ(by_pid.size(), 2u);  // the parent and its child
  }
}

// The setting unset, empty, or without %p: the trace where it was written before the
// setting existed (or in the directory named), one process at a time, the fork child
// recording nothing; a relative pattern is taken from the current directory.
TEST_P(TraceDir, WithoutPerProcessEscapeOneProcessRecords) {
  const std::string forker = Build("forker", kForker);
  const fs::path run = dir_ / "run";
  fs::create_directory(run / "rel");
  struct Case {
    std::optional<std::string> setting;
    fs::path trace;  // where the one trace lies
  };
  const Case cases[] = {
      {std::nullopt, run},
      {"", run},
      {(dir_ / "shared").string(), dir_ / "shared"},
      {"rel/sub", run / "rel" / "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    const Result r = Run({forker, "50"}, {.hookrec_dir = c.setting});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    const Trace t(c.trace);
    EXPECT_EQ(t.Fault(), "");
    EXPECT_EQ(t.Calls(),
              (std::map<std::string, int>{
                  {"main", 1}, {"spawn", 1}, {"worker", 1}, {"waiting", 1}, {"work", 2}}));
    fs::remove(c.trace / trace::kEventFileName);
    fs::remove(c.trace / trace::kNameFileName);
  }
  // Nothing else was written anywhere.
  EXPECT_EQ(Tree(run), (std::set<std::string>{"rel", "rel/sub"}));
}

// A pattern that cannot be used: the program runs as it does without the setting, and
// nothing is written where it must not be.
TEST_P(TraceDir, UnusablePatternsRecordNothing) {
  const std::string tool = Build("tool", kTool);
  const Result plain = Run({tool, "w", "3"});
  ASSERT_EQ(plain.status, 0);
  fs::remove_all(dir_ / "run");
  fs::create_directory(dir_ / "run");
  const fs::path base = dir_ / "base";
  fs::create_directory(base);
  fs::create_directory(base / "real");
  WriteFile(base / "file", "mine\n");
  fs::create_directory_symlink(base / "real", base / "link");
  struct Case {
    const char* name;
    std::string pattern;
  };
  const Case cases[] = {
      {"parent missing", (base / "missing" / "%p").string()},
      {"a file in place of the directory", (base / "file").string()},
      {"a symbolic link to a directory", (base / "link").string()},
      {"unknown escape", (base / "t%x").string()},
      {"a % at the end", (base / "t%").string()},
  };
  const std::set<std::string> before = Tree(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({tool, "w", "3"}, {.hookrec_dir = c.pattern});
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(Tree(base), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "run"));
    EXPECT_EQ(ReadFile(base / "file"), "mine\n");
  }
}

// A directory of another user in place of the last component is refused: run as another
// user, which needs root.
TEST_P(TraceDir, AnotherUsersDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user: not tested";
  const std::string tool = Build("tool", kTool);
  const uid_t nobody = 65534;
  // Everyone may enter and write, so that only the owner refuses it.
  for (const fs::path& p : {dir_, dir_ / "bin", dir_ / "run"}) fs::permissions(p, fs::perms::all);
  fs::permissions(dir_ / "bin" / "tool", fs::perms::all);
  const fs::path theirs = dir_ / "theirs";
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms::all);
  const Result plain = Run({tool, "w", "3"}, {.uid = nobody});
  ASSERT_EQ(plain.status, 0);
  fs::remove_all(dir_ / "run");
  fs::create_directory(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::all);
  const Result r = Run({tool, "w", "3"}, {.hookrec_dir = theirs.string(), .uid = nobody});
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
  // The same user's own directory, made there by the run itself, is used.
  const Result own =
      Run({tool, "w", "3"}, {.hookrec_dir = (dir_ / "run" / "%p").string(), .uid = nobody});
  ASSERT_EQ(own.status, 0);
  const auto dirs = Subdirs(dir_ / "run");
  ASSERT_EQ(dirs.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "run" / dirs[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(Trace(dir_ / "run" / dirs[0]).Fault(), "");
}

// Forks from a signal handler, many of them, some landing while the thread is inside the
// recorder: nothing deadlocks, the parent's trace stays whole, and every child that has a
// trace recorded only the handler's call on top of what the main thread had open.
TEST_P(TraceDir, ForksFromASignalHandlerNeverDeadlock) {
  const std::string program = Build("sigfork", R"(
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
static volatile long sink;
static volatile sig_atomic_t forks;
static void in_child(void) { sink = sink + 1; }
static void leaf(long i) { sink = sink + i; }
static void on_timer(int sig) {
  (void)sig;
  if (forks >= 40) return;
  pid_t p = fork();
  if (p == 0) {
    in_child();
    _exit(0);
  }
  if (p > 0) {
    waitpid(p, 0, 0);
    forks = forks + 1;
  }
}
static void loop(void) {
  while (forks < 40) leaf(1);
}
int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_timer;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, 0);
  struct itimerval it = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &it, 0);
  loop();
  struct itimerval off;
  memset(&off, 0, sizeof off);
  setitimer(ITIMER_REAL, &off, 0);
  printf("forked %d\n", (int)forks);
  return 0;
}
)");
  const fs::path traces = dir_ / "traces";
  fs::create_directory(traces);
  const Result r = Run({program}, {.hookrec_dir = traces.string() + "/%p", .unsafe_handler = true});
  ASSERT_EQ(r.status, 0) << "a fork from the handler hung or failed";
  EXPECT_EQ(r.out, "forked 40\n");
  int parents = 0, children = 0;
  for (const auto& d : Subdirs(traces)) {
    const Trace t(traces / d);
    const auto calls = t.Calls();
    if (calls.count("leaf") && calls.at("leaf") > 1) {
      ++parents;
      EXPECT_EQ(t.Fault(), "") << d;
      continue;
    }
    ++children;
    // What was open on the main thread, then the handler's call; _exit leaves the rest
    // open.
    ASSERT_GE(t.recs.size(), 3u) << d;
    EXPECT_EQ(t.NameOf(t.recs[0]), "main") << d;
    EXPECT_EQ(calls.at("in_child"), 1) << d;
    EXPECT_EQ(t.NameOf(t.recs.back()), "in_child") << d;
    EXPECT_LT(t.recs.back().Thread, 0) << d;
    for (std::size_t i = 0; i + 2 < t.recs.size(); ++i) EXPECT_GT(t.recs[i].Thread, 0) << d;
  }
  EXPECT_EQ(parents, 1);
  EXPECT_LE(children, 40);
}

INSTANTIATE_TEST_SUITE_P(Libraries, TraceDir, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
