// The recorder's cost, measured against baselines taken in the same run: 7 rounds of each,
// medians, ratios. The first argument picks the benchmark:
//   pair        one DbxEnterFunc/DbxExitFunc pair against two bare 8-byte pwrites
//   contention  the same pair from 1, 2, 8 and 32 threads, then again pinned to 2 cores
//   names       10,000 known names round robin against one known name
//   newnames    65,535 new names in sorted order against random order (one process each)
// Each runs in a fresh directory below the current one, removed afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hookrec.h"

extern char** environ;

namespace {

constexpr int kRounds = 7;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh directory below the current one, entered now and removed at exit.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    char tmpl[] = "hookrec-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      perror("bench_hookrec: mkdtemp");
      exit(1);
    }
    path = std::filesystem::absolute(tmpl);
    if (chdir(tmpl) != 0) exit(1);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(path.parent_path(), ec);
    std::filesystem::remove_all(path, ec);
  }
};

char kName[] = "bench_function";

// ---- 1: pair cost ----------------------------------------------------------------------

double TimePairs(long n, char* name) {
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    unsigned int x = DbxEnterFunc(name);
    DbxExitFunc(x);
  }
  return Seconds(t0, Clock::now()) / n;
}

double TimeFloor(int fd, long n, off_t& off) {
  const char rec[8] = {1, 0, 2, 3, 4, 5, 1, 0};
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    (void)!pwrite(fd, rec, 8, off);
    off += 8;
    (void)!pwrite(fd, rec, 8, off);
    off += 8;
  }
  return Seconds(t0, Clock::now()) / n;
}

int Pair() {
  ScratchDir dir;
  const long n = 100000;
  const int fd = open("floor.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  off_t off = 0;
  TimePairs(n / 10, kName);  // opens the trace files, warms up
  TimeFloor(fd, n / 10, off);
  std::vector<double> pair, floor;
  for (int r = 0; r < kRounds; ++r) {
    floor.push_back(TimeFloor(fd, n, off));
    pair.push_back(TimePairs(n, kName));
  }
  const double p = Median(pair), f = Median(floor);
  printf("pair cost: %ld pairs x %d rounds, medians\n", n, kRounds);
  printf("  floor (2 x pwrite 8 B): %8.1f ns\n", f * 1e9);
  printf("  DbxEnterFunc+DbxExitFunc: %6.1f ns\n", p * 1e9);
  printf("  ratio pair/floor: %.3f (goal <= 1.10)\n", p / f);
  close(fd);
  return 0;
}

// ---- 2: contention ---------------------------------------------------------------------

// Aggregate seconds per pair with `threads` threads sharing `total` pairs.
double TimeThreads(int threads, long total) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const long mine = total / threads + (t < total % threads ? 1 : 0);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (long i = 0; i < mine; ++i) {
        unsigned int x = DbxEnterFunc(kName);
        DbxExitFunc(x);
      }
    });
  while (ready.load() != threads) std::this_thread::yield();
  const auto t0 = Clock::now();
  go.store(true);
  for (auto& th : pool) th.join();
  return Seconds(t0, Clock::now()) / total;
}

void ContentionTable(const char* label) {
  const long total = 200000;
  const int counts[] = {1, 2, 8, 32};
  TimeThreads(4, total / 10);  // opens the files, warms up
  std::vector<double> per[4];
  // Alternate the order from round to round, so that no count always meets the larger file.
  for (int r = 0; r < kRounds; ++r)
    for (int j = 0; j < 4; ++j) {
      const int i = r % 2 ? 3 - j : j;
      per[i].push_back(TimeThreads(counts[i], total));
    }
  const double base = Median(per[0]);
  printf("contention (%s): %ld pairs per round shared by the threads, %d rounds, medians\n", label,
         total, kRounds);
  for (int i = 0; i < 4; ++i) {
    const double m = Median(per[i]);
    printf("  %2d thread%s %7.1f ns/pair  ratio %.3f  rate %.2fx single%s\n", counts[i],
           counts[i] == 1 ? ": " : "s:", m * 1e9, m / base, base / m,
           i == 0 ? "" : "  (goal ratio <= 1.25)");
  }
  fflush(stdout);
}

int Contention(const char* self, bool pinned) {
  ScratchDir dir;
  if (pinned) {
    ContentionTable("pinned to cores 0,1 by taskset");
    return 0;
  }
  printf("cores online: %u\n", std::thread::hardware_concurrency());
  ContentionTable("all cores");
  // The same again in a process of its own, pinned to two cores.
  fflush(stdout);
  char* argv[] = {const_cast<char*>("taskset"),
                  const_cast<char*>("-c"),
                  const_cast<char*>("0,1"),
                  const_cast<char*>(self),
                  const_cast<char*>("contention-pinned"),
                  nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "taskset", nullptr, nullptr, argv, environ) != 0) {
    fprintf(stderr, "bench_hookrec: taskset: cannot run\n");
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- 3: many known names ---------------------------------------------------------------

int Names() {
  ScratchDir dir;
  const int count = 10000;
  const long n = 100000;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char b[32];
    snprintf(b, sizeof b, "name_%05d", i);
    names.push_back(b);
  }
  // First seen in sorted order: the registry's tree becomes a chain of 10,000.
  for (auto& s : names) DbxExitFunc(DbxEnterFunc(s.data()));
  TimePairs(n / 10, kName);
  auto round_robin = [&] {
    const auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
      unsigned int x = DbxEnterFunc(names[i % count].data());
      DbxExitFunc(x);
    }
    return Seconds(t0, Clock::now()) / n;
  };
  std::vector<double> many, one;
  for (int r = 0; r < kRounds; ++r) {
    one.push_back(TimePairs(n, kName));
    many.push_back(round_robin());
  }
  const double m = Median(many), o = Median(one);
  printf("names: %d known names (first seen sorted) round robin, %ld pairs x %d rounds\n", count, n,
         kRounds);
  printf("  one name:     %7.1f ns/pair\n", o * 1e9);
  printf("  10,000 names: %7.1f ns/pair\n", m * 1e9);
  printf("  ratio: %.3f (goal <= 1.10)\n", m / o);
  return 0;
}

// ---- 4: new names ----------------------------------------------------------------------

// In a process of its own (the registry never forgets): registers 65,535 new names in the
// given order and prints the seconds it took.
int NewNamesChild(bool sorted) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (unsigned i = 0; i < 65535; ++i) {
    char b[32];
    snprintf(b, sizeof b, "fn_%05u", i);
    names.push_back(b);
  }
  if (!sorted) std::shuffle(names.begin(), names.end(), std::mt19937(12345));
  const auto t0 = Clock::now();
  for (auto& s : names) DbxExitFunc(DbxEnterFunc(s.data()));
  printf("%.6f\n", Seconds(t0, Clock::now()));
  return 0;
}

double RunChild(const char* self, const char* mode) {
  int out[2];
  if (pipe(out) != 0) exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, nullptr, argv, environ) != 0) exit(1);
  close(out[1]);
  char buf[64] = {};
  const ssize_t got = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
  return got > 0 ? atof(buf) : -1;
}

int NewNames(const char* self) {
  std::vector<double> sorted, random;
  for (int r = 0; r < kRounds; ++r) {
    random.push_back(RunChild(self, "newnames-random"));
    sorted.push_back(RunChild(self, "newnames-sorted"));
  }
  const double s = Median(sorted), r = Median(random);
  printf("new names: 65,535 distinct names, total time, %d rounds (one process each), medians\n",
         kRounds);
  printf("  random order: %8.3f s  (%.0f ns/name)\n", r, r / 65535 * 1e9);
  printf("  sorted order: %8.3f s  (%.0f ns/name)\n", s, s / 65535 * 1e9);
  printf("  ratio sorted/random: %.1f (the unbalanced tree's chain)\n", s / r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (mode == "pair") return Pair();
  if (mode == "contention") return Contention(self.c_str(), false);
  if (mode == "contention-pinned") return Contention(self.c_str(), true);
  if (mode == "names") return Names();
  if (mode == "newnames") return NewNames(self.c_str());
  if (mode == "newnames-sorted") return NewNamesChild(true);
  if (mode == "newnames-random") return NewNamesChild(false);
  fprintf(stderr, "bench_hookrec: %s: unknown benchmark\n", mode.c_str());
  return 2;
}
