// Runs the hand-instrumented program recprog in fresh directories and reads back, through
// the format header, what the recorder wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace_format.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Rec {
  unsigned Index;
  std::uint32_t Time;
  int Thread;
  bool operator==(const Rec&) const = default;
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

std::vector<Rec> Records(const std::string& bytes) {
  std::vector<Rec> out;
  for (std::size_t off = 0; off + trace::kRecordSize <= bytes.size(); off += trace::kRecordSize) {
    const trace::Kalvorn k =
        trace::DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data() + off));
    out.push_back({k.Index, k.Time, k.Thread});
  }
  return out;
}

std::vector<std::string> Names(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t off = 0; off + trace::kSlotSize <= bytes.size(); off += trace::kSlotSize) {
    trace::NameSlot s;
    std::memcpy(&s, bytes.data() + off, sizeof s);
    out.emplace_back(s.Name, strnlen(s.Name, sizeof s.Name));
  }
  return out;
}

// Checks what every well-formed trace satisfies: times never go back, no thread 0, and per
// thread every exit closes the innermost open entry, with its index. Returns the first
// fault found, or "" when there is none; open entries at the end are allowed only when
// allow_open is set (the program was killed).
std::string CheckTrace(const std::vector<Rec>& recs, bool allow_open) {
  std::map<int, std::vector<unsigned>> stacks;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    const std::string at = "record " + std::to_string(i) + ": ";
    if (r.Thread == 0) return at + "thread 0";
    if (i > 0 && r.Time < recs[i - 1].Time) return at + "time goes back";
    auto& stack = stacks[r.Thread > 0 ? r.Thread : -r.Thread];
    if (r.Thread > 0) {
      stack.push_back(r.Index);
    } else {
      if (stack.empty()) return at + "exit without entry";
      if (stack.back() != r.Index) return at + "exit does not match innermost entry";
      stack.pop_back();
    }
  }
  if (!allow_open)
    for (auto& [thread, stack] : stacks)
      if (!stack.empty()) return "thread " + std::to_string(thread) + " left entries open";
  return "";
}

struct Result {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
};

// A fresh directory per test, removed afterwards.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hookrec-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Runs recprog with args in dir_ (as uid, if given); its stdout is returned.
  Result Run(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
    args.insert(args.begin(), RECPROG);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (chdir(dir_.c_str()) != 0) _exit(120);
      if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(121);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(122);
    }
    close(out[1]);
    Result r;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.Out.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::string Events() const { return ReadFile(dir_ / trace::kEventFileName); }
  std::string NameBytes() const { return ReadFile(dir_ / trace::kNameFileName); }
  bool Exists(const char* name) const { return fs::exists(fs::symlink_status(dir_ / name)); }

  fs::path dir_;
};

// The records and names of one `basic` run, all on thread 1.
const std::vector<std::string> kBasicNames = {
    "run_basic", "alpha", "Alpha", "ab", "abc", "abcdefghijklmnopqrstuvwxyz01234", "rec"};
const std::vector<std::pair<unsigned, int>> kBasicEvents = {
    {1, 1},  {2, 1}, {2, -1}, {3, 1}, {3, -1}, {4, 1},  {4, -1}, {5, 1}, {5, -1}, {6, 1},
    {6, -1}, {7, 1}, {7, 1},  {7, 1}, {7, -1}, {7, -1}, {7, -1}, {2, 1}, {2, -1}, {1, -1}};

void ExpectBasicRun(const std::string& events, const std::string& names) {
  ASSERT_EQ(events.size(), kBasicEvents.size() * trace::kRecordSize);
  const auto recs = Records(events);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].Index, kBasicEvents[i].first) << "record " << i;
    EXPECT_EQ(recs[i].Thread, kBasicEvents[i].second) << "record " << i;
  }
  EXPECT_EQ(CheckTrace(recs, false), "");
  ASSERT_EQ(names.size(), kBasicNames.size() * trace::kSlotSize);
  EXPECT_EQ(Names(names), kBasicNames);
}

TEST_F(Recorder, FirstRunWritesRecordsAndSlotsFromOffsetZero) {
  ASSERT_EQ(Run({"basic"}).Status, 0);
  const std::string events = Events(), names = NameBytes();
  ExpectBasicRun(events, names);
  // The 31-byte name fills bytes 0..30 of slot 5 and its zero byte is at 31.
  const char* slot = names.data() + trace::SlotOffset(6);
  EXPECT_EQ(std::string(slot, 31), "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(slot[31], '\0');
  // Created for the owner only (umask may take more away, never add).
  struct stat st;
  ASSERT_EQ(stat((dir_ / trace::kEventFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Recorder, StaleLongerFilesAreCut) {
  WriteFile(dir_ / trace::kEventFileName, std::string(4096, '\x7f'));
  WriteFile(dir_ / trace::kNameFileName, std::string(4096, 'z'));
  ASSERT_EQ(Run({"basic"}).Status, 0);
  ExpectBasicRun(Events(), NameBytes());
}

TEST_F(Recorder, RunsThatNeverEnterLeaveFilesAlone) {
  for (const char* mode : {"none", "exitfirst"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Run({mode}).Status, 0);
    EXPECT_FALSE(Exists(trace::kEventFileName));
    EXPECT_FALSE(Exists(trace::kNameFileName));
  }
  WriteFile(dir_ / trace::kEventFileName, "old events");
  WriteFile(dir_ / trace::kNameFileName, "old names");
  for (const char* mode : {"none", "exitfirst"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Run({mode}).Status, 0);
    EXPECT_EQ(Events(), "old events");
    EXPECT_EQ(NameBytes(), "old names");
  }
}

TEST_F(Recorder, NamesAreCutTo31BytesAndComparedAsCut) {
  const Result r = Run({"long"});
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "1 1 1 2\n");
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"0123456789abcdefghijklmnopqrstu",
                                                          "0123456789abcdefghijklmnopqrst"}));
  EXPECT_EQ(NameBytes()[31], '\0');
}

TEST_F(Recorder, IndexesStopAt65535AndAreNeverGivenTwice) {
  ASSERT_EQ(Run({"names"}).Status, 0);  // the program checks every returned index itself
  const std::string bytes = NameBytes();
  ASSERT_EQ(bytes.size(), trace::kMaxIndex * trace::kSlotSize);
  const auto names = Names(bytes);
  for (unsigned i = 0; i < trace::kMaxIndex; ++i) {
    char want[32];
    snprintf(want, sizeof want, "n%08x", i * 2654435761u);
    ASSERT_EQ(names[i], want) << "slot " << i;
  }
  const auto recs = Records(Events());
  ASSERT_EQ(recs.size(), 2u * 2 * 70000);
  EXPECT_EQ(CheckTrace(recs, false), "");
}

TEST_F(Recorder, EventFileThatOpensLaterKeepsSlotsPairedWithIndexes) {
  fs::create_directory(dir_ / trace::kEventFileName);
  fs::create_directory(dir_ / trace::kNameFileName);
  ASSERT_EQ(Run({"late"}).Status, 0);  // 3 would mean the retries leaked descriptors
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
  const auto recs = Records(Events());
  EXPECT_EQ(recs.size(), 4u);
  const std::vector<std::pair<unsigned, int>> want = {{4, 1}, {4, -1}, {1, 1}, {1, -1}};
  for (std::size_t i = 0; i < recs.size() && i < want.size(); ++i)
    EXPECT_EQ(std::make_pair(recs[i].Index, recs[i].Thread), want[i]) << "record " << i;
}

TEST_F(Recorder, UnwritableDirectoryRunsNormallyAndKeepsErrno) {
  // Root writes anywhere, so root runs the program as nobody in a directory it owns.
  std::optional<uid_t> uid;
  if (geteuid() == 0) {
    uid = 65534;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const Result r = Run({"errno"}, uid);
  EXPECT_EQ(r.Status, 0) << "errno changed inside the recorder";
  EXPECT_EQ(r.Out, "1\n");  // names still get their indexes
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Recorder, ErrnoIsKeptWhenRecording) {
  const Result r = Run({"errno"});
  EXPECT_EQ(r.Status, 0) << "errno changed inside the recorder";
  EXPECT_EQ(Records(Events()).size(), 6u);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_errno", "e_leaf"}));
}

TEST_F(Recorder, SymlinksAreNotFollowed) {
  struct Case {
    const char* planted;
    bool events_written, names_written;
  };
  for (const Case c :
       {Case{trace::kEventFileName, false, true}, Case{trace::kNameFileName, true, false}}) {
    SCOPED_TRACE(c.planted);
    fs::remove_all(dir_ / trace::kEventFileName);
    fs::remove_all(dir_ / trace::kNameFileName);
    const fs::path target = dir_ / "target";
    WriteFile(target, "precious");
    fs::create_symlink(target, dir_ / c.planted);
    ASSERT_EQ(Run({"basic"}).Status, 0);
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_TRUE(fs::is_symlink(dir_ / c.planted));
    if (c.events_written) {
      EXPECT_EQ(Records(Events()).size(), kBasicEvents.size());
    }
    if (c.names_written) {
      EXPECT_EQ(Names(NameBytes()), kBasicNames);
    }
  }
}

TEST_F(Recorder, SecondProcessWritesNothingWhileTheFirstRecords) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t first = fork();
  if (first == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    if (chdir(dir_.c_str()) != 0) _exit(120);
    execl(RECPROG, RECPROG, "hold", nullptr);
    _exit(122);
  }
  close(in[0]);
  close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, sizeof ready), 6);  // "ready\n": the first holds its files
  const Result second = Run({"basic"});
  EXPECT_EQ(second.Status, 0);
  ASSERT_EQ(write(in[1], "x", 1), 1);
  close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"held", "released"}));
  const auto recs = Records(Events());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(CheckTrace(recs, false), "");
  EXPECT_EQ(recs[2].Index, 2u);
}

TEST_F(Recorder, ForkChildAndSpawnedProgramWriteNothing) {
  // fork: the child shares the parent's files and must leave them alone.
  ASSERT_EQ(Run({"fork"}).Status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_fork", "after"}));
  auto recs = Records(Events());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(CheckTrace(recs, false), "");
  EXPECT_EQ(recs[1].Index, 2u);
  // posix_spawn: the new program must not inherit the files (3 if it did) and meets the
  // parent's lock when it opens its own.
  ASSERT_EQ(Run({"spawn"}).Status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_spawn", "after"}));
  recs = Records(Events());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(CheckTrace(recs, false), "");
}

TEST_F(Recorder, RecursionAndTheSameFunctionOnTwoThreads) {
  ASSERT_EQ(Run({"two"}).Status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_two", "shared"}));
  const auto recs = Records(Events());
  ASSERT_EQ(recs.size(), 6u);
  const std::vector<std::pair<unsigned, int>> want = {{1, 1}, {2, 2},  {2, -2},
                                                      {2, 3}, {2, -3}, {1, -1}};
  for (std::size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(std::make_pair(recs[i].Index, recs[i].Thread), want[i]) << "record " << i;
}

TEST_F(Recorder, ThreadNumbersAreGivenAgainOnlyAfterAllAreUsed) {
  ASSERT_EQ(Run({"reuse"}).Status, 0);
  const auto recs = Records(Events());
  ASSERT_EQ(recs.size(), 2u * 32768);
  for (int i = 0; i < 32767; ++i) {
    ASSERT_EQ(recs[2 * i].Thread, i + 1) << "thread " << i;
    ASSERT_EQ(recs[2 * i + 1].Thread, -(i + 1)) << "thread " << i;
  }
  EXPECT_EQ(recs[2 * 32767].Thread, 1);  // all ended: the lowest comes back first
  EXPECT_EQ(recs[2 * 32767 + 1].Thread, -1);
}

// Per thread: every record's thread number, the count of records, and the nesting.
void ExpectThreadRun(const std::string& events, int threads, long pairs) {
  ASSERT_EQ(events.size(), threads * pairs * 2 * trace::kRecordSize);
  const auto recs = Records(events);
  EXPECT_EQ(CheckTrace(recs, false), "");
  std::map<int, long> per_thread;
  for (const Rec& r : recs) per_thread[r.Thread > 0 ? r.Thread : -r.Thread]++;
  ASSERT_EQ(per_thread.size(), static_cast<std::size_t>(threads));
  EXPECT_EQ(per_thread.begin()->first, 1);
  EXPECT_EQ(per_thread.rbegin()->first, threads);
  for (auto& [thread, n] : per_thread) EXPECT_EQ(n, pairs * 2) << "thread " << thread;
}

TEST_F(Recorder, EightThreadsOfAHundredThousandPairs) {
  ASSERT_EQ(Run({"threads", "8", "100000"}).Status, 0);
  ExpectThreadRun(Events(), 8, 100000);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(Recorder, ThirtyTwoThreadsOfFiftyThousandPairs) {
  ASSERT_EQ(Run({"threads", "32", "50000"}).Status, 0);
  ExpectThreadRun(Events(), 32, 50000);
}

TEST_F(Recorder, KilledMidRunLeavesWholeValidRecords) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(120);
    execl(RECPROG, RECPROG, "forever", nullptr);
    _exit(122);
  }
  const fs::path events = dir_ / trace::kEventFileName;
  for (int i = 0; i < 2000; ++i) {  // up to 20 s for the first 64 KiB
    std::error_code ec;
    if (fs::file_size(events, ec) >= 65536 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string bytes = Events();
  ASSERT_GE(bytes.size(), 65536u);
  EXPECT_EQ(bytes.size() % trace::kRecordSize, 0u);
  const auto recs = Records(bytes);
  EXPECT_EQ(CheckTrace(recs, true), "");
  for (const Rec& r : recs) {
    ASSERT_EQ(r.Index, 1u);
    ASSERT_LE(std::abs(r.Thread), 4);
  }
  EXPECT_EQ(Names(NameBytes()), std::vector<std::string>{"rec"});
}

TEST_F(Recorder, SignalHandlerCallingAnInstrumentedFunction) {
  const Result r = Run({"signal"});
  ASSERT_EQ(r.Status, 0);
  int recorded = -1, refused = -1;
  ASSERT_EQ(sscanf(r.Out.c_str(), "%d %d", &recorded, &refused), 2);
  EXPECT_GT(recorded + refused, 0);
  const auto names = Names(NameBytes());
  const auto recs = Records(Events());
  EXPECT_EQ(CheckTrace(recs, false), "");
  // Every handler call that got an index recorded its entry; the refused ones nothing.
  unsigned handler_index = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == "in_handler") handler_index = i + 1;
  long entries = 0;
  for (const Rec& x : recs) entries += x.Index == handler_index && x.Thread > 0;
  EXPECT_EQ(entries, recorded);
  if (recorded == 0) {
    EXPECT_EQ(handler_index, 0u);
  }
}

}  // namespace
