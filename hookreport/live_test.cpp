// A trace read while it is being recorded: the lock's holder found without taking the
// lock, the snapshot that keeps every thread's records a prefix of what was written, and
// hookreport run against a live program of each recorder.
#include "live.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "fd_io.h"
#include "trace_fixture.h"

namespace hookreport {
namespace {

namespace fs = std::filesystem;
using fixture::TraceBuilder;

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hookreport_live_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// /proc/locks as the kernel writes it, for a file of a given device and inode.
TEST_F(Live, LockHolderFromProcLocks) {
  const fs::path file = dir_ / "KALVORN.DBX";
  WriteFile(file, "");
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  char other[64];
  std::snprintf(other, sizeof other, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino) + 1);
  // Holders that are alive (this process) and one that has ended (a child reaped).
  const std::string self = std::to_string(getpid());
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  const struct {
    const char* what;
    std::string locks;
    int holder;
  } cases[] = {
      {"no lock", "", 0},
      {"a flock", std::string("1: FLOCK  ADVISORY  WRITE ") + self + " " + id + " 0 EOF\n",
       getpid()},
      {"another file's lock",
       std::string("1: FLOCK  ADVISORY  WRITE ") + self + " " + other + " 0 EOF\n", 0},
      {"a waiter is no holder",
       std::string("1: -> FLOCK  ADVISORY  WRITE 1 ") + id + " 0 EOF\n" +
           "2: FLOCK  ADVISORY  WRITE " + self + " " + id + " 0 EOF\n",
       getpid()},
      {"an open-file lock has no pid",
       std::string("1: OFDLCK ADVISORY  WRITE -1 ") + id + " 0 EOF\n", -1},
      {"a POSIX lock", std::string("3: POSIX  ADVISORY  WRITE ") + self + " " + id + " 0 EOF\n",
       getpid()},
      // The recorder's process has ended, a fork child of it holding the file still.
      {"a process that has ended",
       std::string("1: FLOCK  ADVISORY  WRITE ") + gone + " " + id + " 0 EOF\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "locks", c.locks);
    EXPECT_EQ(LockHolder(fd, (dir_ / "locks").c_str()), c.holder);
  }
  EXPECT_EQ(LockHolder(fd, (dir_ / "no-such-file").c_str()), 0);
  // The real table: a lock this process holds (through another open) is seen, without
  // this descriptor taking one.
  const int locker = open(file.c_str(), O_RDONLY);
  ASSERT_EQ(flock(locker, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(LockHolder(fd), getpid());
  close(locker);
  EXPECT_EQ(LockHolder(fd), 0);
  close(fd);
}

// The snapshot, when the writer went on between its two reads: `scanned` is the file as
// the first read saw it, `later` as the second did (records only ever fill empty places).
TEST_F(Live, SnapshotKeepsEachThreadAPrefix) {
  const auto records = [](std::initializer_list<std::pair<std::uint16_t, std::int16_t>> rs) {
    TraceBuilder t;
    for (const auto& [index, thread] : rs) {
      if (thread == 0) {
        t.events += std::string(8, '\0');
      } else {
        t.Record(index, 0, thread);
      }
    }
    return t.events;
  };
  const struct {
    const char* what;
    std::string scanned, later;
    std::map<int, std::uint64_t> cuts;  // thread -> where its records stop
    std::string read;                   // what the snapshot hands on
  } cases[] = {
      {"nothing written in between",
       records({{1, 1}, {1, -1}, {0, 0}, {2, 2}}),
       records({{1, 1}, {1, -1}, {0, 0}, {2, 2}}),
       {},
       records({{1, 1}, {1, -1}, {0, 0}, {2, 2}})},
      // Thread 1 filled its chunk's rest and went on in a new chunk that the first read saw:
      // its record there is dropped, since the ones before it were missed.
      {"a gap in one thread",
       records({{1, 1}, {0, 0}, {0, 0}, {2, 2}, {2, -2}, {1, -1}}),
       records({{1, 1}, {2, 1}, {2, -1}, {2, 2}, {2, -2}, {1, -1}}),
       {{1, 8}},
       records({{1, 1}, {0, 0}, {0, 0}, {2, 2}, {2, -2}, {0, 0}})},
      // Records written after the first read, past everything it saw, are left for the next
      // read: nothing is cut.
      {"new records at the end",
       records({{1, 1}, {0, 0}}),
       records({{1, 1}, {1, -1}}),
       {{1, 8}},
       records({{1, 1}, {0, 0}})},
      // A record the first read saw without its thread (not yet whole) counts as empty.
      {"a record not yet whole",
       records({{1, 1}, {0, 0}}) + std::string("\x01\x00\x05\x00\x00\x00\x00\x00", 8),
       records({{1, 1}, {0, 0}, {1, -1}}),
       {{1, 16}},
       records({{1, 1}, {0, 0}, {0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / "KALVORN.DBX";
    WriteFile(file, c.scanned + "\x07\x07\x07");  // and the start of a record being written
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    LiveSnapshot s;
    ASSERT_EQ(s.Scan(fd), 0);
    ASSERT_TRUE(fdio::WriteAllAt(fd, c.later.data(), c.later.size(), 0));
    ASSERT_EQ(s.Recheck(fd), 0);
    EXPECT_EQ(s.size(), c.scanned.size());
    for (int thread = 0; thread < 4; ++thread) {
      const auto it = c.cuts.find(thread);
      EXPECT_EQ(s.cut(thread), it == c.cuts.end() ? ~std::uint64_t{0} : it->second) << thread;
    }
    std::string read;
    std::vector<unsigned char> buf;
    ASSERT_EQ(s.Read(fd, buf,
                     [&](const unsigned char* p, std::size_t n) {
                       read.append(reinterpret_cast<const char*>(p), n);
                     }),
              0);
    EXPECT_EQ(read, c.read);
    close(fd);
  }
}

// A live program of each recorder, read several times while it records: each read says so
// on its first line, warns of nothing, passes --check, and shows figures that only grow up
// to the final ones, read once the program has ended normally.
class LiveProgram : public Live, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {  // a check failed mid-run
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    Live::TearDown();
  }
  pid_t pid_ = -1;
  struct Result {
    int status;
    std::string out, err;
  };
  Result Hookreport(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" HOOKREPORT_BIN "' " + args + " >'" +
                            (dir_ / ".out").string() + "' 2>'" + (dir_ / ".err").string() + "'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir_ / ".out"), ReadFile(dir_ / ".err")};
  }
  // Calls by function, from a flat profile.
  static std::map<std::string, std::uint64_t> Calls(const std::string& text) {
    std::map<std::string, std::uint64_t> calls;
    std::istringstream in(text.substr(text.find("%time")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.find("  total") == std::string::npos) {
      std::istringstream f(line);
      double pct;
      std::uint64_t self, total, n;
      f >> pct >> self >> total >> n;
      calls[line.substr(line.rfind("  ") + 2)] = n;
    }
    return calls;
  }
};

TEST_P(LiveProgram, ReadWhileItRecords) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = pid_ = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(GetParam(), GetParam(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, 6), 6);  // every thread has made its first calls
  close(out[0]);
  const std::string live =
      "trace still being recorded by process " + std::to_string(pid) + ": read up to now\n";
  std::map<std::string, std::uint64_t> before;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const Result flat = Hookreport("");
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.err, "");
    EXPECT_EQ(flat.out.substr(0, live.size()), live);
    const auto calls = Calls(flat.out);
    EXPECT_EQ(calls.count("main"), 1u);
    for (const char* f : {"worker", "middle", "leaf"}) {
      EXPECT_GT(calls.count(f) ? calls.at(f) : 0, 0u) << f;
    }
    for (const auto& [name, n] : before) EXPECT_GE(calls.at(name), n) << name;
    before = calls;
    const Result check = Hookreport("--check");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out.substr(0, live.size()), live);
    EXPECT_EQ(check.out.find("trace OK: ", live.size()), live.size()) << check.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kill(pid, SIGUSR1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Result final = Hookreport("--strict");
  EXPECT_EQ(final.status, 0) << final.err;
  EXPECT_EQ(final.out.find("still being recorded"), std::string::npos);
  const auto calls = Calls(final.out);
  for (const auto& [name, n] : before) EXPECT_GE(calls.at(name), n) << name;
  EXPECT_EQ(calls.at("worker"), 4u);
}

// Programs run each in a directory named after its process id, as HOOKREC_DIR=DIR/%p
// would place them, read as one run: two that ended normally, one that was killed.
TEST_P(LiveProgram, ProcessesInTheirOwnDirectories) {
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (int i = 0; i < 3; ++i) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const fs::path own = dir_ / "run" / std::to_string(getpid());
      std::error_code ec;
      fs::create_directories(own, ec);
      if (ec || chdir(own.c_str()) != 0) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(GetParam(), GetParam(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    pids.push_back(pid);
    outs.push_back(out[0]);
  }
  for (const int fd : outs) {
    char ready[6] = {};
    ASSERT_EQ(read(fd, ready, 6), 6);
    close(fd);
  }
  kill(pids[0], SIGUSR1);
  kill(pids[1], SIGUSR1);
  kill(pids[2], SIGKILL);
  for (const pid_t pid : pids) ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  const auto name = [&](int i) { return std::to_string(pids[static_cast<std::size_t>(i)]); };

  const Result check = Hookreport("--check run");
  EXPECT_EQ(check.status, 1);  // the killed one's calls are never exited
  EXPECT_NE(check.err.find("run/" + name(2) + "/KALVORN.DBX: "), std::string::npos) << check.err;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(check.err.find("run/" + name(i) + "/"), std::string::npos) << check.err;
  }
  const Result flat = Hookreport("--processes run");
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(flat.out.rfind("3 processes (", 0), 0u) << flat.out;
  const auto calls = Calls(flat.out);
  EXPECT_EQ(calls.at("main"), 3u);
  EXPECT_EQ(calls.at("worker"), 12u);
  // The killed run's main spans its trace: its total is its process's wall time.
  const Result killed = Hookreport("run/" + name(2));
  const auto wall_at = killed.out.find(" wall");
  const auto span_from = killed.out.rfind(", ", wall_at) + 2;
  const std::string span = killed.out.substr(span_from, wall_at - span_from);
  const auto main_line = killed.out.find("  main\n");
  ASSERT_NE(main_line, std::string::npos) << killed.out;
  const std::string line = killed.out.substr(killed.out.rfind('\n', main_line) + 1,
                                             main_line - killed.out.rfind('\n', main_line) - 1);
  std::istringstream row(line);
  double pct;
  std::uint64_t self, total;
  row >> pct >> self >> total;
  EXPECT_EQ(span, std::to_string(total) + " ms") << killed.out;
#ifdef HOOKREPORT_HAVE_JSON
  // The Chrome trace: the processes' real ids.
  ASSERT_EQ(Hookreport("--chrome c.json run").status, 0);
  const std::string chrome = ReadFile(dir_ / "c.json");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(chrome.find("\"process_name\",\"ph\":\"M\",\"pid\":" + name(i)), std::string::npos);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(BothRecorders, LiveProgram,
                         ::testing::Values(LIVEPROG_WRITE, LIVEPROG_MAPPED));

}  // namespace
}  // namespace hookreport
