// What the recorder's tests share: the two libraries, reading a trace back through the
// format header, a fresh directory per test and running a program in it (the fixture
// Recorder). Included by each test file of the recorder, in its own anonymous namespace.
#ifndef HOOK_HOOKREC_TESTS_RECORDER_FIXTURE_H_
#define HOOK_HOOKREC_TESTS_RECORDER_FIXTURE_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_output.h"
#include "file_bytes.h"
#include "trace_format.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One recorder library and the recprog linked against it. padded: its event file may hold
// all-zero records (padding) between and after the records, and records of different
// threads stand in chunk order rather than in time order.
struct Library {
  const char* name;
  const char* program;
  const char* shared_object;
  bool padded;
};

void PrintTo(const Library& l, std::ostream* os) {
  *os << l.name;
}

const Library kLibraries[] = {
    {"write", RECPROG, LIBHOOKREC, false},
    {"mapped", RECPROG_MAPPED, LIBHOOKREC_MAPPED, true},
};

struct Rec {
  unsigned Index;
  std::uint32_t Time;
  int Thread;
  bool operator==(const Rec&) const = default;
};

using file_bytes::ReadFile;
using file_bytes::WriteFile;

bool AllZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The records of an event file, padding (all-zero records) left out.
std::vector<Rec> Records(const std::string& bytes) {
  std::vector<Rec> out;
  for (std::size_t off = 0; off + trace::kRecordSize <= bytes.size(); off += trace::kRecordSize) {
    if (AllZero(bytes.data() + off, trace::kRecordSize)) continue;
    const trace::Kalvorn k =
        trace::DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data() + off));
    out.push_back({k.Index, k.Time, k.Thread});
  }
  return out;
}

// The number of all-zero records in an event file.
std::size_t PaddingRecords(const std::string& bytes) {
  std::size_t n = 0;
  for (std::size_t off = 0; off + trace::kRecordSize <= bytes.size(); off += trace::kRecordSize)
    n += AllZero(bytes.data() + off, trace::kRecordSize);
  return n;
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

// Checks what every well-formed trace satisfies: no thread 0, times never go back (from
// record to record, or within each thread when records of different threads need not
// stand in time order), and per thread every exit closes the innermost open entry, with
// its index. Returns the first fault found, or "" when there is none; open entries at the
// end are allowed only when allow_open is set (the program was killed).
std::string CheckTrace(const std::vector<Rec>& recs, bool allow_open, bool time_ordered = true) {
  std::map<int, std::vector<unsigned>> stacks;
  std::map<int, std::uint32_t> last_time;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    const std::string at = "record " + std::to_string(i) + ": ";
    if (r.Thread == 0) return at + "thread 0";
    if (time_ordered && i > 0 && r.Time < recs[i - 1].Time) return at + "time goes back";
    auto t = last_time.try_emplace(std::abs(r.Thread), r.Time).first;
    if (r.Time < t->second) return at + "time goes back on its thread";
    t->second = r.Time;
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

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Any sanitizer: their shadow memory takes address space that a limit on it would deny.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

using child_output::kTimedOut;
using child_output::Result;

// How a run is started besides its arguments: as another user, under a file-size limit;
// another program than recprog (path), its standard error read with its output.
struct RunOptions {
  std::optional<uid_t> uid{};
  std::optional<rlim_t> file_size_limit{};
  const char* path = nullptr;
  bool with_stderr = false;
  int timeout_seconds = 60;
};

// A fresh directory per test, removed afterwards; GetParam() is the library under test.
class Recorder : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hookrec-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!outer_.empty()) {
      EXPECT_EQ(umount(dir_.c_str()), 0);
      dir_ = outer_;
    }
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  const char* Program() const { return GetParam().program; }

  // Mounts a file system of type (with options) in the test's directory and runs there
  // from now on; unmounted at the end of the test. False when it cannot be mounted (only
  // root can).
  bool MountHere(const char* type, const char* options) {
    const fs::path at = dir_ / "mnt";
    fs::create_directory(at);
    if (geteuid() != 0 || mount(type, at.c_str(), type, 0, options) != 0) return false;
    outer_ = dir_;
    dir_ = at;
    return true;
  }
  bool Padded() const { return GetParam().padded; }

  // Runs recprog with args in dir_; its stdout is returned. A run that has not ended after
  // 60 s (or the time given) is killed and reported as kTimedOut, so a hang fails the test
  // instead of blocking.
  Result Run(std::vector<std::string> args, const RunOptions& opt = {}) {
    args.insert(args.begin(), opt.path != nullptr ? opt.path : Program());
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      if (opt.with_stderr) dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      if (chdir(dir_.c_str()) != 0) _exit(120);
      if (opt.uid && (setgid(*opt.uid) != 0 || setuid(*opt.uid) != 0)) _exit(121);
      if (opt.file_size_limit) {
        // The soft limit; the hard one stays, so the program may raise its own again.
        struct rlimit rl;
        if (getrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(123);
        rl.rlim_cur = *opt.file_size_limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(123);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(122);
    }
    close(out[1]);
    return child_output::Collect(pid, out[0], opt.timeout_seconds);
  }

  // The records of a whole run (no open entries, no damage): each record of a thread after
  // the ones before it. Padding only where the library pads.
  std::vector<Rec> CleanRecords(const std::string& events) {
    if (!Padded()) {
      EXPECT_EQ(PaddingRecords(events), 0u);
    }
    const auto recs = Records(events);
    EXPECT_EQ(CheckTrace(recs, false, !Padded()), "");
    return recs;
  }

  std::string Events() const { return ReadFile(dir_ / trace::kEventFileName); }
  std::string NameBytes() const { return ReadFile(dir_ / trace::kNameFileName); }
  bool Exists(const char* name) const { return fs::exists(fs::symlink_status(dir_ / name)); }

  fs::path dir_;
  fs::path outer_;  // the test's own directory while dir_ is a file system mounted in it
};

}  // namespace

#endif  // HOOK_HOOKREC_TESTS_RECORDER_FIXTURE_H_
