// The recorder's cost, measured against baselines taken in the same run: 7 rounds of each,
// medians, ratios. Built once per recorder library (HOOKREC_RECORDER names it). The first
// argument picks the benchmark:
//   pair        one DbxEnterFunc/DbxExitFunc pair against two floors: two bare 8-byte
//               pwrites (the write recorder's), and two clock reads plus two 8-byte stores
//               into a mapped file (the mapped recorder's)
//   threads     1, 8 and 32 threads each making the same number of pairs, then 8 threads
//               pinned to 2 cores: aggregate records per second (one process per run)
//   contention  the same pair from 1, 2, 8 and 32 threads, then again pinned to 2 cores
//   names       10,000 known names round robin against one known name
//   newnames    65,535 new names in sorted order against random order (one process each)
//   deep        pairs nested 10,000 deep against the same number of flat pairs
//   pairtimes   10^8 pairs, each timed by the time-stamp counter: percentiles, the maximum
//               and the pairs over 10 us (the recorder's lumps: page faults, page
//               preparation, new chunks), 3 runs (one process each)
// Each runs in a fresh directory below the current one, removed afterwards.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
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
#include "trace_format.h"

#ifndef HOOKREC_RECORDER
#define HOOKREC_RECORDER "write"
#endif

extern char** environ;

namespace {

constexpr int kRounds = 7;
constexpr char kRecorder[] = HOOKREC_RECORDER;
const bool kMapped = std::string(kRecorder) == "mapped";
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

// Two clock reads plus two 8-byte stores into a mapped file per pair: what a recorder that
// stores its records into a shared mapping cannot go below. The buffer's pages are faulted
// in beforehand, so this is the floor without the page cache's share.
double TimeStoreFloor(unsigned char* buf, long n) {
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    trace::Kalvorn k{1, static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000), 1};
    trace::EncodeRecord(k, buf + 16 * i);
    clock_gettime(CLOCK_MONOTONIC, &ts);
    k.Time = static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    k.Thread = -1;
    trace::EncodeRecord(k, buf + 16 * i + 8);
  }
  return Seconds(t0, Clock::now()) / n;
}

int Pair() {
  ScratchDir dir;
  const long n = 100000;
  const int fd = open("floor.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int mfd = open("floor.map", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::size_t bytes = 16 * n;
  if (fd < 0 || mfd < 0 || ftruncate(mfd, bytes) != 0) {
    perror("bench_hookrec: floor files");
    return 1;
  }
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
  if (map == MAP_FAILED) {
    perror("bench_hookrec: mmap");
    return 1;
  }
  auto* buf = static_cast<unsigned char*>(map);
  memset(buf, 0xff, bytes);  // every page faulted in
  off_t off = 0;
  TimePairs(n / 10, kName);  // opens the trace files, warms up
  TimeFloor(fd, n / 10, off);
  TimeStoreFloor(buf, n / 10);
  std::vector<double> pair, floor, store;
  for (int r = 0; r < kRounds; ++r) {
    floor.push_back(TimeFloor(fd, n, off));
    store.push_back(TimeStoreFloor(buf, n));
    pair.push_back(TimePairs(n, kName));
  }
  const double p = Median(pair), f = Median(floor), s = Median(store);
  printf("pair cost (%s recorder): %ld pairs x %d rounds, medians\n", kRecorder, n, kRounds);
  printf("  floor (2 x pwrite 8 B):                  %8.1f ns\n", f * 1e9);
  printf("  floor (2 x clock_gettime + 8-B store):   %8.1f ns\n", s * 1e9);
  printf("  DbxEnterFunc+DbxExitFunc:                %8.1f ns\n", p * 1e9);
  printf("  ratio pair/pwrite floor: %.3f%s\n", p / f, kMapped ? "" : " (goal <= 1.10)");
  printf("  ratio pair/store floor:  %.3f%s\n", p / s, kMapped ? " (goal <= 1.5)" : "");
  munmap(map, bytes);
  close(mfd);
  close(fd);
  return 0;
}

// ---- 2: threads, each with the same work ---------------------------------------------

// Idle cores now: the idle share of all cores' time over half a second, from /proc/stat.
double FreeCores() {
  auto sample = [](double& idle, double& total) {
    FILE* f = fopen("/proc/stat", "r");
    unsigned long long v[8] = {};
    if (!f || fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                     &v[4], &v[5], &v[6], &v[7]) != 8) {
      if (f) fclose(f);
      return false;
    }
    fclose(f);
    idle = static_cast<double>(v[3] + v[4]);
    total = 0;
    for (auto x : v) total += static_cast<double>(x);
    return true;
  };
  double i0, t0, i1, t1;
  if (!sample(i0, t0)) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!sample(i1, t1) || t1 <= t0) return -1;
  return (i1 - i0) / (t1 - t0) * std::thread::hardware_concurrency();
}

struct ThreadRun {
  double seconds = -1, user = 0, sys = 0;
};

double CpuSeconds(const timeval& t) {
  return t.tv_sec + t.tv_usec / 1e6;
}

// In a process of its own (a fresh trace per run): `threads` threads each make `pairs`
// pairs, started together; prints the seconds from start to the last join and the CPU
// seconds (user, system) the process spent in them. Pinned: the process runs on the first
// two cores it may use.
int ThreadsChild(int threads, long pairs, bool pinned) {
  ScratchDir dir;
  if (pinned) {
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    for (int c = 0, got = 0; c < CPU_SETSIZE && got < 2; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &two);
        ++got;
      }
    if (sched_setaffinity(0, sizeof two, &two) != 0) {
      perror("bench_hookrec: sched_setaffinity");
      return 1;
    }
  }
  DbxExitFunc(DbxEnterFunc(kName));  // opens the trace files
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (long i = 0; i < pairs; ++i) {
        unsigned int x = DbxEnterFunc(kName);
        DbxExitFunc(x);
      }
    });
  while (ready.load() != threads) std::this_thread::yield();
  rusage u0, u1;
  getrusage(RUSAGE_SELF, &u0);
  const auto t0 = Clock::now();
  go.store(true);
  for (auto& th : pool) th.join();
  const double s = Seconds(t0, Clock::now());
  getrusage(RUSAGE_SELF, &u1);
  printf("%.6f %.6f %.6f\n", s, CpuSeconds(u1.ru_utime) - CpuSeconds(u0.ru_utime),
         CpuSeconds(u1.ru_stime) - CpuSeconds(u0.ru_stime));
  return 0;
}

// Runs self with args, its stdout returned.
std::string RunSelf(const char* self, std::vector<std::string> args) {
  args.insert(args.begin(), self);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ) != 0) exit(1);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
  return text;
}

ThreadRun RunThreads(const char* self, int threads, long pairs, bool pinned) {
  ThreadRun r;
  const std::string out = RunSelf(self, {"threads-child", std::to_string(threads),
                                         std::to_string(pairs), pinned ? "pinned" : "free"});
  if (sscanf(out.c_str(), "%lf %lf %lf", &r.seconds, &r.user, &r.sys) != 3) {
    fprintf(stderr, "bench_hookrec: threads: a run failed\n");
    exit(1);
  }
  return r;
}

int Threads(const char* self) {
  const double free_cores = FreeCores();
  // The same work for every count: as many pairs as one thread makes in about 50 ms, at
  // most 500,000 (8 MB of trace per thread), judged from single-thread runs of growing size
  // until one takes 20 ms (the first ones are mostly start-up).
  long probe = 20000;
  double probe_s = RunThreads(self, 1, probe, false).seconds;
  while (probe_s < 0.02 && probe < 500000) {
    probe *= 4;
    probe_s = RunThreads(self, 1, probe, false).seconds;
  }
  const long pairs =
      std::clamp(static_cast<long>(probe * 0.05 / std::max(probe_s, 1e-6)), 5000L, 500000L);
  struct Config {
    int threads;
    bool pinned;
    const char* label;
  };
  const Config configs[] = {{1, false, " 1 thread:            "},
                            {8, false, " 8 threads:           "},
                            {32, false, "32 threads:           "},
                            {8, true, " 8 threads on 2 cores:"}};
  constexpr int kConfigs = 4;
  std::vector<ThreadRun> runs[kConfigs];
  // Alternate the order from round to round, so that no count always runs first.
  for (int r = 0; r < kRounds; ++r)
    for (int j = 0; j < kConfigs; ++j) {
      const int i = r % 2 ? kConfigs - 1 - j : j;
      runs[i].push_back(RunThreads(self, configs[i].threads, pairs, configs[i].pinned));
    }
  printf(
      "threads (%s recorder): each thread makes %ld pairs (%ld records), %d rounds (one "
      "process each), medians\n",
      kRecorder, pairs, 2 * pairs, kRounds);
  printf("  cores online: %u, free before the runs: %.1f, after: %.1f\n",
         std::thread::hardware_concurrency(), free_cores, FreeCores());
  double rate[kConfigs], user_all = 0, sys_all = 0;
  for (int i = 0; i < kConfigs; ++i) {
    std::vector<double> s, user, sys;
    for (const ThreadRun& t : runs[i]) {
      s.push_back(t.seconds);
      user.push_back(t.user);
      sys.push_back(t.sys);
    }
    const double m = Median(s);
    rate[i] = configs[i].threads * 2.0 * pairs / m;
    user_all += Median(user);
    sys_all += Median(sys);
    printf(
        "  %s %8.4f s  %8.2f M records/s  %7.1f MB/s of trace  CPU user %.3f s, system "
        "%.3f s\n",
        configs[i].label, m, rate[i] / 1e6, rate[i] * trace::kRecordSize / 1e6, Median(user),
        Median(sys));
  }
  // The goals are the mapped recorder's: the write recorder serialises every record.
  printf("  ratio 8/1 threads:  %.2f (%s%.1f cores were free)\n", rate[1] / rate[0],
         kMapped ? "goal >= 4 when 8 cores are free; " : "", free_cores);
  printf("  ratio 32/8 threads: %.2f%s\n", rate[2] / rate[1], kMapped ? " (goal >= 0.9)" : "");
  printf("  ratio 8 threads on 2 cores / 1 thread: %.2f%s\n", rate[3] / rate[0],
         kMapped ? " (goal >= 1.6)" : "");
  // Past about 1 GB/s of trace the kernel's zeroing of new page-cache pages bounds the rate;
  // its time shows as system time.
  const double peak = std::max({rate[0], rate[1], rate[2]}) * trace::kRecordSize;
  const double sys_share = sys_all / std::max(user_all + sys_all, 1e-9);
  printf("  peak trace rate %.2f GB/s, system time %.0f%% of the CPU time: %s is the bound\n",
         peak / 1e9, 100 * sys_share,
         peak > 1e9 || sys_share > 0.5 ? "the page cache (the kernel)" : "the recorder");
  fflush(stdout);
  return 0;
}

// ---- 3: contention ---------------------------------------------------------------------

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
  printf(
      "contention (%s recorder, %s): %ld pairs per round shared by the threads, %d rounds, "
      "medians\n",
      kRecorder, label, total, kRounds);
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

// ---- 4: many known names ---------------------------------------------------------------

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
  // First seen in sorted order.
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
  printf(
      "names (%s recorder): %d known names (first seen sorted) round robin, %ld pairs x %d "
      "rounds\n",
      kRecorder, count, n, kRounds);
  printf("  one name:     %7.1f ns/pair\n", o * 1e9);
  printf("  10,000 names: %7.1f ns/pair\n", m * 1e9);
  // The goal is the write recorder's, whose write hides the look-up; the mapped recorder's
  // pair is short enough that a name missing its per-thread cache shows.
  printf("  ratio: %.3f%s\n", m / o, kMapped ? "" : " (goal <= 1.10)");
  return 0;
}

// ---- 5: new names ----------------------------------------------------------------------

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
  const std::string out = RunSelf(self, {mode});
  return out.empty() ? -1 : atof(out.c_str());
}

int NewNames(const char* self) {
  std::vector<double> sorted, random;
  for (int r = 0; r < kRounds; ++r) {
    random.push_back(RunChild(self, "newnames-random"));
    sorted.push_back(RunChild(self, "newnames-sorted"));
  }
  const double s = Median(sorted), r = Median(random);
  printf(
      "new names (%s recorder): 65,535 distinct names, total time, %d rounds (one process "
      "each), medians\n",
      kRecorder, kRounds);
  printf("  random order: %8.3f s  (%.0f ns/name)\n", r, r / 65535 * 1e9);
  printf("  sorted order: %8.3f s  (%.0f ns/name)\n", s, s / 65535 * 1e9);
  printf("  ratio sorted/random: %.3f (goal <= 1.10)\n", s / r);
  return 0;
}

// ---- 6: deep recursion ------------------------------------------------------------------

// Entries 10,000 deep, then their exits. The recorder keeps each thread's open calls on a
// stack that grows in its slow path: the first nest grows it, later ones find it grown.
__attribute__((noinline)) void Nest(long depth) {
  if (depth == 0) return;
  unsigned int x = DbxEnterFunc(kName);
  Nest(depth - 1);
  DbxExitFunc(x);
  asm volatile("" ::: "memory");  // keeps the recursion a recursion
}

int Deep() {
  ScratchDir dir;
  const long depth = 10000, nests = 20;
  TimePairs(depth, kName);
  const auto g0 = Clock::now();
  Nest(depth);
  const double first = Seconds(g0, Clock::now()) / depth;
  auto nested = [&] {
    const auto t0 = Clock::now();
    for (long i = 0; i < nests; ++i) Nest(depth);
    return Seconds(t0, Clock::now()) / (depth * nests);
  };
  std::vector<double> flat, deep;
  for (int r = 0; r < kRounds; ++r) {
    flat.push_back(TimePairs(depth * nests, kName));
    deep.push_back(nested());
  }
  const double f = Median(flat), d = Median(deep);
  printf("deep recursion (%s recorder): pairs nested %ld deep, %ld nests x %d rounds, medians\n",
         kRecorder, depth, nests, kRounds);
  printf("  flat pairs:            %7.1f ns/pair\n", f * 1e9);
  printf("  nested pairs:          %7.1f ns/pair\n", d * 1e9);
  printf("  the first nest:        %7.1f ns/pair (the stack grows)\n", first * 1e9);
  printf("  ratio nested/flat: %.3f\n", d / f);
  return 0;
}

// ---- 6: the time of each pair ------------------------------------------------------------

// The floor's pair: two calls of functions that do nothing, timed as the recorder's are.
__attribute__((noinline)) unsigned int EmptyEnter(char* name) {
  asm volatile("" : : "r"(name) : "memory");
  return 1;
}
__attribute__((noinline)) void EmptyExit(unsigned int x) {
  asm volatile("" : : "r"(x) : "memory");
}

// In a process of its own (a trace of its own from offset 0): times `pairs` pairs one by one
// with the time-stamp counter (the recorder's, or with `floor` two empty calls) and prints
// "p50 p99 p99.9 p99.99 max over-10us minor-faults" (times in ns; the page faults the
// timing thread took). Ticks below kExact are
// counted exactly, longer ones kept one by one.
int PairTimesChild(long pairs, bool floor) {
#if defined(__x86_64__) || defined(__i386__)
  ScratchDir dir;
  constexpr std::uint64_t kExact = 1 << 17;
  std::vector<std::uint64_t> hist(kExact, 0);
  std::vector<std::uint64_t> longer;
  longer.reserve(1 << 20);
  auto enter = floor ? EmptyEnter : DbxEnterFunc;
  auto exit = floor ? EmptyExit : DbxExitFunc;
  exit(enter(kName));  // opens the trace files
  rusage u0, u1;
  getrusage(RUSAGE_THREAD, &u0);  // this thread's faults only, not the recorder's own
  const auto c0 = Clock::now();
  const std::uint64_t t_start = __rdtsc();
  for (long i = 0; i < pairs; ++i) {
    const std::uint64_t t0 = __rdtsc();
    unsigned int x = enter(kName);
    exit(x);
    const std::uint64_t d = __rdtsc() - t0;
    if (d < kExact) {
      ++hist[d];
    } else {
      longer.push_back(d);
    }
  }
  const double ticks_per_ns =
      static_cast<double>(__rdtsc() - t_start) / (Seconds(c0, Clock::now()) * 1e9);
  getrusage(RUSAGE_THREAD, &u1);
  std::sort(longer.begin(), longer.end());
  // The tick count at rank q * pairs.
  auto at = [&](double q) {
    const std::uint64_t rank = static_cast<std::uint64_t>(q * static_cast<double>(pairs));
    std::uint64_t seen = 0;
    for (std::uint64_t t = 0; t < kExact; ++t) {
      seen += hist[t];
      if (seen > rank) return static_cast<double>(t);
    }
    const std::uint64_t i = std::min<std::uint64_t>(rank - seen, longer.size() - 1);
    return static_cast<double>(longer[i]);
  };
  const double over = 10000 * ticks_per_ns;
  long over_count = 0;
  for (std::uint64_t t = static_cast<std::uint64_t>(over) + 1; t < kExact; ++t)
    over_count += static_cast<long>(hist[t]);
  for (std::uint64_t t : longer)
    if (static_cast<double>(t) > over) ++over_count;
  std::uint64_t max = 0;
  for (std::uint64_t t = 0; t < kExact; ++t)
    if (hist[t]) max = t;
  if (!longer.empty()) max = longer.back();
  printf("%.1f %.1f %.1f %.1f %.1f %ld %ld\n", at(0.5) / ticks_per_ns, at(0.99) / ticks_per_ns,
         at(0.999) / ticks_per_ns, at(0.9999) / ticks_per_ns,
         static_cast<double>(max) / ticks_per_ns, over_count, u1.ru_minflt - u0.ru_minflt);
  return 0;
#else
  (void)pairs;
  (void)floor;
  return 1;
#endif
}

int PairTimes(const char* self) {
  constexpr long kPairs = 100000000;
  constexpr int kRuns = 3;
  printf(
      "pair times (%s recorder): %ld pairs in one process, each timed by the time-stamp "
      "counter, %d runs;\n  the floor: two calls of empty functions timed the same way (what "
      "the machine gives)\n",
      kRecorder, kPairs, kRuns);
  printf("  %-6s %8s %8s %8s %9s %10s %21s %12s\n", "run", "p50 ns", "p99", "p99.9", "p99.99",
         "max", "over 10 us", "minor faults");
  std::vector<double> p999, p9999, maxes, shares;
  for (int r = 0; r <= kRuns; ++r) {
    const bool floor = r == 0;
    const std::string out =
        RunSelf(self, {"pairtimes-child", std::to_string(kPairs), floor ? "floor" : "pairs"});
    double p50, p99, a, b, mx;
    long over, faults;
    if (sscanf(out.c_str(), "%lf %lf %lf %lf %lf %ld %ld", &p50, &p99, &a, &b, &mx, &over,
               &faults) != 7) {
      printf("  no time-stamp counter here, or the run failed: no figures\n");
      return 0;
    }
    printf("  %-6s %8.1f %8.1f %8.1f %9.1f %10.0f %8ld (%.5f%%) %12ld\n",
           floor ? "floor" : std::to_string(r).c_str(), p50, p99, a, b, mx, over,
           100.0 * over / kPairs, faults);
    if (floor) continue;
    p999.push_back(a);
    p9999.push_back(b);
    maxes.push_back(mx);
    shares.push_back(100.0 * over / kPairs);
  }
  printf("  medians: p99.9 %.1f ns, p99.99 %.1f ns, max %.0f ns, over 10 us %.5f%% of pairs\n",
         Median(p999), Median(p9999), Median(maxes), Median(shares));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (mode == "pair") return Pair();
  if (mode == "threads") return Threads(self.c_str());
  if (mode == "threads-child" && argc == 5)
    return ThreadsChild(atoi(argv[2]), atol(argv[3]), std::string(argv[4]) == "pinned");
  if (mode == "contention") return Contention(self.c_str(), false);
  if (mode == "contention-pinned") return Contention(self.c_str(), true);
  if (mode == "names") return Names();
  if (mode == "newnames") return NewNames(self.c_str());
  if (mode == "deep") return Deep();
  if (mode == "newnames-sorted") return NewNamesChild(true);
  if (mode == "newnames-random") return NewNamesChild(false);
  if (mode == "pairtimes") return PairTimes(self.c_str());
  if (mode == "pairtimes-child" && argc == 4)
    return PairTimesChild(atol(argv[2]), std::string(argv[3]) == "floor");
  fprintf(stderr, "bench_hookrec: %s: unknown benchmark\n", mode.c_str());
  return 2;
}
