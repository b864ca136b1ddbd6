// Runs the hand-instrumented program recprog in fresh directories and reads back, through
// the format header, what the recorder wrote. Every test runs once per recorder library:
// recprog is linked against each.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder_fixture.h"
#include "trace_format.h"

namespace {

// The first n bytes of the file at p (fewer when it is shorter).
std::string ReadPrefix(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

// Index and thread of each record, per thread in file order.
std::map<int, std::vector<std::pair<unsigned, int>>> PerThread(const std::vector<Rec>& recs) {
  std::map<int, std::vector<std::pair<unsigned, int>>> out;
  for (const Rec& r : recs) out[std::abs(r.Thread)].emplace_back(r.Index, r.Thread);
  return out;
}

// The records and names of one `basic` run, all on thread 1.
const std::vector<std::string> kBasicNames = {
    "run_basic", "alpha", "Alpha", "ab", "abc", "abcdefghijklmnopqrstuvwxyz01234", "rec"};
const std::vector<std::pair<unsigned, int>> kBasicEvents = {
    {1, 1},  {2, 1}, {2, -1}, {3, 1}, {3, -1}, {4, 1},  {4, -1}, {5, 1}, {5, -1}, {6, 1},
    {6, -1}, {7, 1}, {7, 1},  {7, 1}, {7, -1}, {7, -1}, {7, -1}, {2, 1}, {2, -1}, {1, -1}};

// A single-threaded run leaves its records back to back from offset 0 with nothing after
// them, whichever the library.
void ExpectBasicRun(const std::string& events, const std::string& names) {
  ASSERT_EQ(events.size(), kBasicEvents.size() * trace::kRecordSize);
  const auto recs = Records(events);
  ASSERT_EQ(recs.size(), kBasicEvents.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].Index, kBasicEvents[i].first) << "record " << i;
    EXPECT_EQ(recs[i].Thread, kBasicEvents[i].second) << "record " << i;
  }
  EXPECT_EQ(CheckTrace(recs, false), "");
  ASSERT_EQ(names.size(), kBasicNames.size() * trace::kSlotSize);
  EXPECT_EQ(Names(names), kBasicNames);
}

TEST_P(Recorder, FirstRunWritesRecordsAndSlotsFromOffsetZero) {
  ASSERT_EQ(Run({"basic"}).status, 0);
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

TEST_P(Recorder, StaleLongerFilesAreCut) {
  WriteFile(dir_ / trace::kEventFileName, std::string(4096, '\x7f'));
  WriteFile(dir_ / trace::kNameFileName, std::string(4096, 'z'));
  ASSERT_EQ(Run({"basic"}).status, 0);
  ExpectBasicRun(Events(), NameBytes());
}

TEST_P(Recorder, RunsThatNeverEnterLeaveFilesAlone) {
  for (const char* mode : {"none", "exitfirst"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Run({mode}).status, 0);
    EXPECT_FALSE(Exists(trace::kEventFileName));
    EXPECT_FALSE(Exists(trace::kNameFileName));
  }
  WriteFile(dir_ / trace::kEventFileName, "old events");
  WriteFile(dir_ / trace::kNameFileName, "old names");
  for (const char* mode : {"none", "exitfirst"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Run({mode}).status, 0);
    EXPECT_EQ(Events(), "old events");
    EXPECT_EQ(NameBytes(), "old names");
  }
}

TEST_P(Recorder, NamesAreCutTo31BytesAndComparedAsCut) {
  const Result r = Run({"long"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 1 1 2\n");
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"0123456789abcdefghijklmnopqrstu",
                                                          "0123456789abcdefghijklmnopqrst"}));
  EXPECT_EQ(NameBytes()[31], '\0');
}

TEST_P(Recorder, IndexesStopAt65535AndAreNeverGivenTwice) {
  ASSERT_EQ(Run({"names"}).status, 0);  // the program checks every returned index itself
  const std::string bytes = NameBytes();
  ASSERT_EQ(bytes.size(), trace::kMaxIndex * trace::kSlotSize);
  const auto names = Names(bytes);
  for (unsigned i = 0; i < trace::kMaxIndex; ++i) {
    char want[32];
    snprintf(want, sizeof want, "n%08x", i * 2654435761u);
    ASSERT_EQ(names[i], want) << "slot " << i;
  }
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 2u * 2 * 70000);
}

// A new name that finds no memory gets 0 and no slot, and is tried again the next time it
// is passed: then it gets the next index, so no index is skipped.
TEST_P(Recorder, ANameWithoutMemoryIsTriedAgain) {
  if (kSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
  const Result r = Run({"nomem"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 0 4097 4098\n");
  const auto names = Names(NameBytes());
  ASSERT_EQ(names.size(), 4098u);
  EXPECT_EQ(names[4095], "m04095");
  EXPECT_EQ(names[4096], "m04096");
  EXPECT_EQ(names[4097], "m04097");
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 2u * 4100);
  EXPECT_EQ(recs[2 * 4096].Index, 0u);
  EXPECT_EQ(recs[2 * 4098].Index, 4097u);
}

TEST_P(Recorder, EventFileThatOpensLaterKeepsSlotsPairedWithIndexes) {
  fs::create_directory(dir_ / trace::kEventFileName);
  fs::create_directory(dir_ / trace::kNameFileName);
  ASSERT_EQ(Run({"late"}).status, 0);  // 3 would mean the retries leaked descriptors
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
  const auto recs = CleanRecords(Events());
  EXPECT_EQ(recs.size(), 4u);
  const std::vector<std::pair<unsigned, int>> want = {{4, 1}, {4, -1}, {1, 1}, {1, -1}};
  for (std::size_t i = 0; i < recs.size() && i < want.size(); ++i)
    EXPECT_EQ(std::make_pair(recs[i].Index, recs[i].Thread), want[i]) << "record " << i;
}

TEST_P(Recorder, UnwritableDirectoryRunsNormallyAndKeepsErrno) {
  // Root writes anywhere, so root runs the program as nobody in a directory it owns.
  std::optional<uid_t> uid;
  if (geteuid() == 0) {
    uid = 65534;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const Result r = Run({"errno"}, {.uid = uid, .file_size_limit = std::nullopt});
  EXPECT_EQ(r.status, 0) << "errno changed inside the recorder";
  EXPECT_EQ(r.out, "1\n");  // names still get their indexes
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_P(Recorder, ErrnoIsKeptWhenRecording) {
  const Result r = Run({"errno"});
  EXPECT_EQ(r.status, 0) << "errno changed inside the recorder";
  EXPECT_EQ(CleanRecords(Events()).size(), 6u);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_errno", "e_leaf"}));
}

TEST_P(Recorder, SymlinksAreNotFollowed) {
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
    ASSERT_EQ(Run({"basic"}).status, 0);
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

TEST_P(Recorder, SecondProcessWritesNothingWhileTheFirstRecords) {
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
    execl(Program(), Program(), "hold", nullptr);
    _exit(122);
  }
  close(in[0]);
  close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, sizeof ready), 6);  // "ready\n": the first holds its files
  const Result second = Run({"basic"});
  EXPECT_EQ(second.status, 0);
  ASSERT_EQ(write(in[1], "x", 1), 1);
  close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"held", "released"}));
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[2].Index, 2u);
}

TEST_P(Recorder, ForkChildAndSpawnedProgramWriteNothing) {
  // fork: the child shares the parent's files and must leave them alone.
  ASSERT_EQ(Run({"fork"}).status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_fork", "after"}));
  auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1].Index, 2u);
  // posix_spawn: the new program must not inherit the files (3 if it did) and meets the
  // parent's lock when it opens its own.
  ASSERT_EQ(Run({"spawn"}).status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_spawn", "after"}));
  recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 4u);
}

TEST_P(Recorder, RecursionAndTheSameFunctionOnTwoThreads) {
  ASSERT_EQ(Run({"two"}).status, 0);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_two", "shared"}));
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 6u);
  using Events = std::vector<std::pair<unsigned, int>>;
  EXPECT_EQ(PerThread(recs),
            (std::map<int, Events>{
                {1, {{1, 1}, {1, -1}}}, {2, {{2, 2}, {2, -2}}}, {3, {{2, 3}, {2, -3}}}}));
  if (!Padded()) {  // records of all threads in the order of the calls
    const Events want = {{1, 1}, {2, 2}, {2, -2}, {2, 3}, {2, -3}, {1, -1}};
    for (std::size_t i = 0; i < recs.size(); ++i)
      EXPECT_EQ(std::make_pair(recs[i].Index, recs[i].Thread), want[i]) << "record " << i;
  }
}

TEST_P(Recorder, ThreadNumbersAreGivenAgainOnlyAfterAllAreUsed) {
  // 32,768 threads one after the other: slow under the thread sanitizer on a busy machine.
  ASSERT_EQ(Run({"reuse"}, {.timeout_seconds = kThreadSanitizer ? 110 : 60}).status, 0);
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(recs.size(), 2u * 32768);
  for (int i = 0; i < 32767; ++i) {
    ASSERT_EQ(recs[2 * i].Thread, i + 1) << "thread " << i;
    ASSERT_EQ(recs[2 * i + 1].Thread, -(i + 1)) << "thread " << i;
  }
  EXPECT_EQ(recs[2 * 32767].Thread, 1);  // all ended: the lowest comes back first
  EXPECT_EQ(recs[2 * 32767 + 1].Thread, -1);
}

// Per thread: every record's thread number, the count of records, and the nesting.
void ExpectThreadRun(const std::string& events, int threads, long pairs, bool padded) {
  if (!padded) {
    ASSERT_EQ(events.size(), threads * pairs * 2 * trace::kRecordSize);
  }
  const auto recs = Records(events);
  ASSERT_EQ(recs.size(), threads * pairs * 2);
  EXPECT_EQ(CheckTrace(recs, false, !padded), "");
  std::map<int, long> per_thread;
  for (const Rec& r : recs) per_thread[r.Thread > 0 ? r.Thread : -r.Thread]++;
  ASSERT_EQ(per_thread.size(), static_cast<std::size_t>(threads));
  EXPECT_EQ(per_thread.begin()->first, 1);
  EXPECT_EQ(per_thread.rbegin()->first, threads);
  for (auto& [thread, n] : per_thread) EXPECT_EQ(n, pairs * 2) << "thread " << thread;
}

TEST_P(Recorder, EightThreadsOfAHundredThousandPairs) {
  ASSERT_EQ(Run({"threads", "8", "100000"}).status, 0);
  ExpectThreadRun(Events(), 8, 100000, Padded());
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
}

TEST_P(Recorder, ThirtyTwoThreadsOfFiftyThousandPairs) {
  ASSERT_EQ(Run({"threads", "32", "50000"}).status, 0);
  ExpectThreadRun(Events(), 32, 50000, Padded());
}

TEST_P(Recorder, KilledMidRunLeavesWholeValidRecords) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(120);
    execl(Program(), Program(), "forever", nullptr);
    _exit(122);
  }
  for (int i = 0; i < 2000; ++i) {  // up to 20 s for 64 KiB of records
    if (Records(ReadPrefix(dir_ / trace::kEventFileName, 65536)).size() >=
        65536 / trace::kRecordSize)
      break;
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
  ASSERT_GE(recs.size(), 65536 / trace::kRecordSize);
  if (!Padded()) {
    EXPECT_EQ(PaddingRecords(bytes), 0u);
  }
  EXPECT_EQ(CheckTrace(recs, true, !Padded()), "");
  for (const Rec& r : recs) {
    ASSERT_EQ(r.Index, 1u);
    ASSERT_LE(std::abs(r.Thread), 4);
  }
  EXPECT_EQ(Names(NameBytes()), std::vector<std::string>{"rec"});
}

TEST_P(Recorder, SignalHandlerCallingAnInstrumentedFunction) {
  const Result r = Run({"signal"});
  ASSERT_EQ(r.status, 0);
  int recorded = -1, refused = -1;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &recorded, &refused), 2);
  EXPECT_GT(recorded + refused, 0);
  const auto names = Names(NameBytes());
  const auto recs = CleanRecords(Events());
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

// ---------------------------------------------------------------------------------------
// Files planted under the trace names are never written into (both recorders).

enum class Plant { kHardLink, kFifo, kForeign };

// Plants kind at dir/name; returns what must stay as it is (the file itself, or for a
// hard link the other name of the file).
fs::path PlantFile(const fs::path& dir, const char* name, Plant kind) {
  const fs::path at = dir / name;
  switch (kind) {
    case Plant::kHardLink: {
      const fs::path victim = dir / "victim";
      WriteFile(victim, "precious");
      fs::create_hard_link(victim, at);
      return victim;
    }
    case Plant::kFifo:
      EXPECT_EQ(mkfifo(at.c_str(), 0666), 0);
      return at;
    case Plant::kForeign:
      WriteFile(at, "precious");
      EXPECT_EQ(chown(at.c_str(), 65534, 65534), 0);
      EXPECT_EQ(chmod(at.c_str(), 0666), 0);
      return at;
  }
  return at;
}

void ExpectUntouched(const fs::path& p, Plant kind) {
  struct stat st;
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  if (kind == Plant::kFifo) {
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    return;
  }
  EXPECT_EQ(ReadFile(p), "precious");
  if (kind == Plant::kForeign) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
}

TEST_P(Recorder, PlantedFilesAreLeftAloneAndTheOtherFileIsWritten) {
  struct Case {
    const char* what;
    Plant kind;
  };
  const Case cases[] = {{"hard link", Plant::kHardLink},
                        {"FIFO", Plant::kFifo},
                        {"file of another user", Plant::kForeign}};
  bool skipped = false;
  for (const Case& c : cases) {
    if (c.kind == Plant::kForeign && geteuid() != 0) {
      skipped = true;  // only root can plant a file owned by another user
      continue;
    }
    for (const char* planted : {trace::kEventFileName, trace::kNameFileName}) {
      SCOPED_TRACE(std::string(c.what) + " at " + planted);
      for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
      const fs::path keep = PlantFile(dir_, planted, c.kind);
      const Result r = Run({"errno"});
      EXPECT_EQ(r.status, 0) << "errno changed, or the run hung (" << kTimedOut << ")";
      EXPECT_EQ(r.out, "1\n");  // indexes are still given
      ExpectUntouched(keep, c.kind);
      if (planted == trace::kEventFileName) {
        EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"run_errno", "e_leaf"}));
      } else {
        EXPECT_EQ(CleanRecords(Events()).size(), 6u);
      }
    }
  }
  if (skipped) GTEST_SKIP() << "not root: the case of a file owned by another user was skipped";
}

// The records of a `pairs` run (outer calling inner), or of a prefix of one: that cycle
// from the first record on.
void ExpectPairsCycle(const std::vector<Rec>& recs) {
  const std::vector<std::pair<unsigned, int>> cycle = {{1, 1}, {2, 1}, {2, -1}, {1, -1}};
  for (std::size_t i = 0; i < recs.size(); ++i)
    ASSERT_EQ(std::make_pair(recs[i].Index, recs[i].Thread), cycle[i % 4]) << "record " << i;
}

// Under a file-size limit the program runs as without one and the trace is a prefix of
// the whole run's; nothing crosses the limit.
TEST_P(Recorder, FileSizeLimitStopsTheTraceNotTheProgram) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4100}, rlim_t{100000}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // The thread sanitizer's runtime writes a file of its own at start-up, so under a limit
    // of 0 the program dies before the recorder runs: nothing to learn there.
    if (limit == 0 && kThreadSanitizer) continue;
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const Result r = Run({"pairs", "1000"}, {.uid = std::nullopt, .file_size_limit = limit});
    EXPECT_EQ(r.status, 0) << "25 + 128 would be SIGXFSZ";
    EXPECT_EQ(r.out, "1000\n");
    const std::string events = Events();
    EXPECT_LE(events.size(), limit);
    const auto recs = CleanRecords(events);
    ExpectPairsCycle(recs);
    if (limit == 0) {
      EXPECT_TRUE(recs.empty());
      EXPECT_EQ(NameBytes(), "");
      continue;
    }
    EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
    if (Padded()) {
      EXPECT_GT(recs.size(), 0u);  // the chunks that fit are kept
    } else {
      EXPECT_EQ(recs.size(), std::min<std::size_t>(limit / trace::kRecordSize, 4000));
    }
  }
}

// A program that raises its file-size limit after its first call has the whole trace: the
// limit is read again before a record would cross it.
TEST_P(Recorder, ALimitRaisedAfterTheFilesAreOpenIsFollowed) {
  const Result r = Run({"raise", "1000"}, {.uid = std::nullopt, .file_size_limit = 4100});
  EXPECT_EQ(r.status, 0) << "25 + 128 would be SIGXFSZ";
  EXPECT_EQ(r.out, "1000\n");
  const auto recs = CleanRecords(Events());
  EXPECT_EQ(recs.size(), 4u * 1001);
  ExpectPairsCycle(recs);
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
}

// With a single descriptor left, the event file is opened and written and the name file is
// not; with none, neither is; the program runs as without the recorder either way.
TEST_P(Recorder, FewDescriptorsLeftKeepWhicheverFileOpened) {
  for (const char* spare : {"0", "1"}) {
    SCOPED_TRACE(std::string(spare) + " descriptor left");
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const Result r = Run({"nofile", spare});
    EXPECT_EQ(r.status, 0) << "errno changed inside the recorder";
    EXPECT_EQ(r.out, "1\n");
    EXPECT_FALSE(Exists(trace::kNameFileName));
    if (spare[0] == '0') {
      EXPECT_FALSE(Exists(trace::kEventFileName));
    } else {
      const auto recs = CleanRecords(Events());
      ASSERT_EQ(recs.size(), 6u);
      EXPECT_EQ(recs[0].Index, 1u);
      EXPECT_EQ(recs[1].Index, 2u);
    }
  }
}

// The parent's trace is the same, times aside, whether or not the fork child calls
// instrumented functions: the child stores nothing, not even into memory it shares with
// its parent, and when it ends with exit it does not cut the file its parent still
// records into.
TEST_P(Recorder, ForkChildStoresNothing) {
  auto run = [this](std::vector<std::string> args) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    EXPECT_EQ(Run(args).status, 0);
    std::string events = Events();
    for (std::size_t off = 0; off + trace::kRecordSize <= events.size(); off += trace::kRecordSize)
      std::memset(events.data() + off + 2, 0, 4);  // the time
    return std::make_pair(events, NameBytes());
  };
  const auto idle = run({"fork", "idle"});
  EXPECT_EQ(Records(idle.first).size(), 4u);
  for (const char* child : {"busy", "exit"}) {
    SCOPED_TRACE(child);
    const auto busy = run({"fork", child});
    EXPECT_EQ(busy.first, idle.first);
    EXPECT_EQ(busy.second, idle.second);
  }
}

// Each record's time lies between CLOCK_MONOTONIC's milliseconds read just before and just
// after its call (one millisecond either way for the rounding of two clocks), including
// calls long after the first.
TEST_P(Recorder, TimesAreMillisecondsOfTheMonotonicClock) {
  const Result r = Run({"clock"});
  ASSERT_EQ(r.status, 0);
  std::istringstream out(r.out);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  for (std::uint32_t before, after; out >> before >> after;) calls.emplace_back(before, after);
  const auto recs = CleanRecords(Events());
  ASSERT_EQ(calls.size(), 25u);
  ASSERT_EQ(recs.size(), 2 * calls.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const auto [before, after] = calls[i / 2];
    EXPECT_LE(static_cast<std::int32_t>(before - recs[i].Time), 1) << "record " << i;
    EXPECT_LE(static_cast<std::int32_t>(recs[i].Time - after), 1) << "record " << i;
  }
}

// Killed at random moments of an 8-thread run, the trace holds whole records only: each
// thread's records pair up except for the frames it had not left, and whatever is not a
// record is all zero.
// Waits (at most 5 s) until no process holds a lock on the file at p, as /proc/locks tells.
void WaitForLockToGo(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int i = 0; i < 5000; ++i) {
    const std::string locks = ReadFile("/proc/locks");
    if (locks.find(inode) == std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_P(Recorder, KilledAtRandomMomentsLeavesADecodableTrace) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    const int delay_us = std::uniform_int_distribution<int>(0, 40000)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      execl(Program(), Program(), "threads", "8", "200000", nullptr);
      _exit(122);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!Exists(trace::kEventFileName)) continue;  // killed before its first call
    // The kernel may drop the killed process's lock on the event file a little after the
    // process is reaped (its mapping's last reference goes later): until then hookreport
    // rightly takes the trace for one still being recorded.
    WaitForLockToGo(dir_ / trace::kEventFileName);
    const std::string bytes = Events();
    EXPECT_EQ(bytes.size() % trace::kRecordSize, 0u);
    if (!Padded()) {
      EXPECT_EQ(PaddingRecords(bytes), 0u);
    }
    const auto recs = Records(bytes);
    EXPECT_EQ(CheckTrace(recs, true, !Padded()), "");  // thread 0 only in all-zero records
    for (const Rec& r : recs) {
      ASSERT_TRUE(r.Index == 1 || r.Index == 2);
      ASSERT_LE(std::abs(r.Thread), 8);
    }
    // The event file is opened first, so a kill can come before the name file exists; but
    // a function's name is stored before any record of it.
    if (!Exists(trace::kNameFileName)) {
      EXPECT_TRUE(recs.empty()) << recs.size() << " records without a name file";
      continue;
    }
#ifdef HOOKREPORT
    // The reader agrees: it warns of nothing but the entries left open (stdout says how
    // much it read).
    const Result check = Run({"--check", "."}, {.path = HOOKREPORT, .with_stderr = true});
    EXPECT_TRUE(check.status == 0 || check.status == 1) << check.out;
    std::istringstream lines(check.out);
    for (std::string line; std::getline(lines, line);) {
      const bool open_entry = line.ends_with(" is never exited");
      static const std::regex kSummary(
          "hookreport: [0-9,]+ warnings?: [0-9,]+ entr(y|ies) never exited");
      const bool summary = std::regex_match(line, kSummary);
      EXPECT_TRUE(open_entry || summary || line.starts_with("trace OK")) << line;
    }
#endif
  }
}

// On a file system that fills up, the program runs to its normal end with its normal
// output, and the trace is a prefix of the whole run's.
TEST_P(Recorder, FullFileSystemStopsTheTraceNotTheProgram) {
  if (!MountHere("tmpfs", "size=1m,mode=0700"))
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root): not tested";
  const Result r = Run({"pairs", "100000"});  // 3.2 MB of records
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "100000\n");
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
  const std::string events = Events();
  EXPECT_LE(events.size(), 1u << 20);
  const auto recs = CleanRecords(events);
  EXPECT_GT(recs.size(), 0u);
  ExpectPairsCycle(recs);
}

// Where the file system cannot reserve space (ramfs), the mapped recorder writes each
// record instead: the same records, no padding.
TEST_P(Recorder, FileSystemWithoutReservedSpace) {
  if (!MountHere("ramfs", "mode=0700"))
    GTEST_SKIP() << "cannot mount a ramfs (needs root): not tested";
  EXPECT_EQ(Run({"basic"}).status, 0);
  ExpectBasicRun(Events(), NameBytes());
  EXPECT_EQ(Run({"threads", "4", "1000"}).status, 0);
  EXPECT_EQ(PaddingRecords(Events()), 0u);
  ExpectThreadRun(Events(), 4, 1000, Padded());
}

// Records written one pwrite each (the write recorder everywhere, the mapped recorder where
// no space can be reserved) and name slots, against the file-size limit: a write that would
// cross the limit is not made, nor any record after it, and the limit is read again before
// a write would cross it. The same table for both libraries: on a ramfs, and for the write
// recorder also where the tests run.
TEST_P(Recorder, LimitCrossingsOfWrittenRecords) {
  struct Case {
    const char* mode;  // pairs: under the limit throughout; raise: raised after the first call
    rlim_t limit;
    std::size_t records;
    std::size_t names;
  };
  const Case cases[] = {
      {"pairs", 0, 0, 0},            // nothing fits
      {"pairs", 7, 0, 0},            // less than one record
      {"pairs", 8, 1, 0},            // exactly one record, no slot
      {"pairs", 40, 5, 1},           // five records; the first slot and not the second
      {"pairs", 4096, 512, 2},       // a record ending exactly at the limit is written
      {"pairs", 4100, 512, 2},       // the next would cross it by 4 bytes: none after it
      {"raise", 4100, 4 * 1001, 2},  // read again, the raised limit lets every record in
  };
  bool ramfs_skipped = false;
  for (const bool on_ramfs : {false, true}) {
    if (!on_ramfs && Padded()) continue;  // reserves extents here instead of writing
    if (on_ramfs && !MountHere("ramfs", "mode=0700")) {
      ramfs_skipped = true;
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(on_ramfs ? "ramfs, " : "") + c.mode + " under " +
                   std::to_string(c.limit));
      // The thread sanitizer's runtime writes a file of its own at start-up: under a tiny
      // limit the program dies before the recorder runs.
      if (c.limit < 4096 && kThreadSanitizer) continue;
      for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
      const Result r = Run({c.mode, "1000"}, {.uid = std::nullopt, .file_size_limit = c.limit});
      EXPECT_EQ(r.status, 0) << "25 + 128 would be SIGXFSZ";
      EXPECT_EQ(r.out, "1000\n");
      const std::string events = Events();
      // The mapped recorder tries to reserve its first chunk before it learns that the file
      // system reserves nothing: under a limit below one chunk it records no event at all.
      const std::size_t records = Padded() && c.limit < 64 ? 0 : c.records;
      EXPECT_EQ(PaddingRecords(events), 0u);
      EXPECT_EQ(events.size(), records * trace::kRecordSize);
      const auto recs = Records(events);
      EXPECT_EQ(recs.size(), records);
      ExpectPairsCycle(recs);
      const std::vector<std::string> both = {"outer", "inner"};
      EXPECT_EQ(Names(NameBytes()), std::vector<std::string>(both.begin(), both.begin() + c.names));
    }
  }
  if (ramfs_skipped)
    GTEST_SKIP() << "cannot mount a ramfs (needs root): only the write recorder here";
}

// Loaded with dlopen and closed with dlclose, the library stays loaded (it is never
// unloaded) and leaves whole files when the process ends: the mapped recorder cuts its
// event file after the last record then.
TEST_P(Recorder, LoadedAtRunTimeStaysLoadedAfterDlclose) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(120);
    void* lib = dlopen(GetParam().shared_object, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) _exit(121);
    auto enter = reinterpret_cast<unsigned (*)(char*)>(dlsym(lib, "DbxEnterFunc"));
    auto exit = reinterpret_cast<void (*)(unsigned)>(dlsym(lib, "DbxExitFunc"));
    if (enter == nullptr || exit == nullptr) _exit(122);
    char name[] = "loaded";
    for (int i = 0; i < 3; ++i) exit(enter(name));
    dlclose(lib);
    // Still there: the same calls, found again.
    if (dlopen(GetParam().shared_object, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) == nullptr)
      _exit(123);
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string events = Events();
  EXPECT_EQ(events.size(), 6 * trace::kRecordSize);
  EXPECT_EQ(CleanRecords(events).size(), 6u);
  EXPECT_EQ(Names(NameBytes()), std::vector<std::string>{"loaded"});
}

// Small file systems that the program itself fills (a tmpfs, mounted where the tests run as
// root, or inside `unshare -rm`): the program runs as without the recorder, its own data all
// written; the trace takes at most a sixteenth of what was free, is a prefix of the whole
// run's, and every function it records has its name.
TEST_P(Recorder, SmallFileSystemsThatTheProgramFills) {
  struct Case {
    const char* what;
    const char* size;    // the tmpfs
    std::uint64_t left;  // bytes left free before the run (0: as mounted)
    std::vector<std::string> args;
    std::string out;
    std::uintmax_t own;  // bytes of own.dat the program must have written
  };
  const Case cases[] = {
      {"8 MiB, the program writes 6 MiB", "8m", 0, {"fill", "6144", "1000"}, "6144\n", 6u << 20},
      {"8 MiB, the program writes 7 MiB", "8m", 0, {"fill", "7168", "1000"}, "7168\n", 7u << 20},
      {"64 KiB free", "1m", 64 << 10, {"pairs", "100000"}, "100000\n", 0},
      {"4 KiB free", "1m", 4 << 10, {"pairs", "1000"}, "1000\n", 0},
      {"64 KiB free, the program writes 32 KiB",
       "1m",
       64 << 10,
       {"fill", "32", "10"},
       "32\n",
       32768},
  };
  if (geteuid() != 0)
    GTEST_SKIP() << "not root: the small file systems need a tmpfs mount (run as root or "
                    "under unshare -rm)";
  const fs::path base = dir_;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = base / ("fs" + std::to_string(n++));
    fs::create_directory(at);
    const std::string options = std::string("size=") + c.size + ",mode=0700";
    ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()), 0);
    dir_ = at;
    struct statvfs v;
    ASSERT_EQ(statvfs(at.c_str(), &v), 0);
    if (c.left > 0) {
      // A filler that leaves c.left bytes free.
      const std::uint64_t free_bytes = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
      ASSERT_GT(free_bytes, c.left);
      const int fd = open((at / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fallocate(fd, 0, 0, static_cast<off_t>(free_bytes - c.left)), 0);
      close(fd);
      ASSERT_EQ(statvfs(at.c_str(), &v), 0);
    }
    const std::uint64_t free_at_start = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    if (c.own > 0) {
      std::error_code ec;
      EXPECT_EQ(fs::file_size(at / "own.dat", ec), c.own) << "the program's own data";
    }
    const std::string events = Events(), names = NameBytes();
    if (Padded()) {
      EXPECT_LE(events.size() + names.size(), free_at_start / 16);
    }
    const auto recs = Records(events);
    EXPECT_EQ(CheckTrace(recs, false, !Padded()), "");
    ExpectPairsCycle(recs);
    const std::size_t slots = names.size() / trace::kSlotSize;
    for (const Rec& rec : recs) ASSERT_LE(rec.Index, slots) << "a record without its name";
    dir_ = base;
    EXPECT_EQ(umount(at.c_str()), 0);
  }
}

// Under an address-space limit the program runs as without the recorder (its own large
// allocation succeeds) and every call is recorded: the mapping keeps within an eighth of
// what the limit leaves, records are written where no mapping can be made, and a trace
// that outgrows its mapping goes on by writes. The sanitizers' shadow memory needs the
// address space: not tested under them.
TEST_P(Recorder, AddressSpaceLimits) {
  if (kSanitizer) GTEST_SKIP() << "under a sanitizer: its shadow memory needs the address space";
  struct Case {
    const char* what;
    const char* margin_kb;  // address space left above the process's size
    const char* alloc_kb;   // the program's own allocation after the first call
    long pairs;
  };
  const Case cases[] = {
      {"too little for 128 MiB of mapping and the program's 100 MB", "200000", "100000", 1000},
      {"too little for any mapping", "6000", "1000", 1000},
      {"a mapping of 3 MiB, a trace of 6.4 MB", "24000", "1000", 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const Result r = Run({"aslimit", c.margin_kb, c.alloc_kb, std::to_string(c.pairs)});
    EXPECT_EQ(r.status, 0) << "15: the program's allocation failed";
    EXPECT_EQ(r.out, std::to_string(c.pairs) + "\n");
    const auto recs = CleanRecords(Events());
    EXPECT_EQ(recs.size(), 4u * static_cast<std::size_t>(c.pairs + 1));
    ExpectPairsCycle(recs);
    EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"outer", "inner"}));
  }
}

// The mapped recorder's preparer is one thread, born with every signal blocked; the write
// recorder has none.
TEST_P(Recorder, PreparerThreadHasEverySignalBlocked) {
  const Result r = Run({"prepthread"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Padded() ? "hookrec-prep blocked\n" : "");
}

// While a 96 MB trace is recorded, the program's peak resident memory grows by far less
// than the trace: pages no thread can store into again leave the process. (Memory, not
// time; not under the sanitizers, whose shadow memory is resident too.)
TEST_P(Recorder, ResidentMemoryStaysBoundedWhileTheTraceGrows) {
  if (kSanitizer) GTEST_SKIP() << "under a sanitizer: its shadow memory is resident";
  // The write recorder keeps nothing of its trace in memory; a tenth of the calls (its
  // pwrites take a while) show that as well.
  const long pairs = Padded() ? 3000000 : 300000;
  const Result r = Run({"peak", std::to_string(pairs)});
  ASSERT_EQ(r.status, 0);
  EXPECT_LT(std::stol(r.out), 64 << 10) << "KiB of growth for a trace of " << pairs * 32 << " B";
  const auto recs = Records(Events());
  EXPECT_EQ(recs.size(), 4u * static_cast<std::size_t>(pairs + 1));
  ExpectPairsCycle(recs);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Recorder, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
