// Programs of a few lines built through hookcc, as a user's build would, against each
// recorder library: the calls still open when a thread or the process ends, signals while it
// ends, an instrumented library loaded and closed again, descriptors the program closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "trace_format.h"

namespace {

// Builds the C program `source` through hookcc, as a user's build would, against the
// library under test, into dir_/name.
class Built : public Recorder {
 protected:
  std::string Build(const std::string& name, const std::string& source) {
    WriteFile(dir_ / (name + ".c"), source);
    const std::string log = (dir_ / (name + ".log")).string();
    const std::string command = "cd '" + dir_.string() + "' && HOOKCC_RECORDER=" + GetParam().name +
                                " '" HOOKCC "' '" TEST_CC "' " TEST_CFLAGS " -O1 " + name +
                                ".c -o " + name + " -lpthread -ldl >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << ReadFile(log);
    return (dir_ / name).string();
  }
  // hookreport --check on the trace in dir_: its output, and whether it says the trace is OK.
  void ExpectCheckOk() {
    const Result check = Run({"--check", "."}, {.path = HOOKREPORT, .with_stderr = true});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(check.out.starts_with("trace OK")) << check.out;
  }
  // The name of each record, in file order.
  std::vector<std::string> RecordNames(const std::vector<Rec>& recs) {
    const auto names = Names(NameBytes());
    std::vector<std::string> out;
    for (const Rec& r : recs)
      out.push_back(r.Index >= 1 && r.Index <= names.size() ? names[r.Index - 1] : "#0");
    return out;
  }
};

// exit() three calls below main, with one thread blocked inside a call and another busy
// calling: every open call ends at the time of the exit, the exiting thread's innermost
// first, and no record of any thread comes after its closing exits.
TEST_P(Built, ExitBelowMainEndsEveryOpenCall) {
  const std::string program = Build("exit3", R"(
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>
static int ready[2], hold[2];
static void worker_wait(void) {
  char c = 1;
  if (write(ready[1], &c, 1) != 1 || read(hold[0], &c, 1) != 1) abort();
}
static void* worker(void* arg) {
  worker_wait();
  return arg;
}
static volatile long spins;
static void leaf(void) { spins = spins + 1; }
static void* spinner(void* arg) {
  for (;;) leaf();
  return arg;
}
static void level3(void) { exit(3); }
static void level2(void) { level3(); }
static void level1(void) { level2(); }
int main(void) {
  pthread_t t, s;
  char c;
  if (pipe(ready) != 0 || pipe(hold) != 0) return 1;
  pthread_create(&t, 0, worker, 0);
  if (read(ready[0], &c, 1) != 1) return 1;
  pthread_create(&s, 0, spinner, 0);
  usleep(20000);
  level1();
  return 0;
}
)");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Result r = Run({}, {.path = program.c_str()});
    ASSERT_EQ(r.status, 3);
    ExpectCheckOk();
    const auto recs = Records(Events());
    EXPECT_EQ(CheckTrace(recs, false, !Padded()), "");
    // The exiting thread's last records: its four calls, innermost first.
    std::vector<std::string> main_thread;
    const auto names = RecordNames(recs);
    for (std::size_t i = 0; i < recs.size(); ++i)
      if (recs[i].Thread == -1) main_thread.push_back(names[i]);
    ASSERT_GE(main_thread.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(main_thread.end() - 4, main_thread.end()),
              (std::vector<std::string>{"level3", "level2", "level1", "main"}));
  }
}

// A longjmp over instrumented frames leaves them on the thread's stack until an exit below
// them pops them, as a reader mends them; the exit() after it ends what is still open.
TEST_P(Built, LongjmpThenExit) {
  const std::string program = Build("jump", R"(
#include <setjmp.h>
#include <stdlib.h>
static jmp_buf env;
static void deep2(void) { longjmp(env, 1); }
static void deep1(void) { deep2(); }
static void after(void) {}
static void jumper(void) {
  if (setjmp(env) == 0) deep1();
  after();
}
static void finish(void) {
  if (setjmp(env) == 0) deep1();
  exit(0);
}
int main(void) {
  jumper();
  finish();
  return 1;
}
)");
  const Result r = Run({}, {.path = program.c_str()});
  ASSERT_EQ(r.status, 0);
  ExpectCheckOk();
}

// pthread_exit from inside an instrumented function: the thread's calls end before its
// number is given back.
TEST_P(Built, PthreadExitInsideAFunction) {
  const std::string program = Build("texit", R"(
#include <pthread.h>
static void inner(void) { pthread_exit(0); }
static void outer(void) { inner(); }
static void* body(void* arg) {
  outer();
  return arg;
}
int main(void) {
  pthread_t t;
  for (int i = 0; i < 3; i++) {
    pthread_create(&t, 0, body, 0);
    pthread_join(t, 0);
  }
  return 0;
}
)");
  const Result r = Run({}, {.path = program.c_str()});
  ASSERT_EQ(r.status, 0);
  ExpectCheckOk();
  const auto recs = Records(Events());
  EXPECT_EQ(CheckTrace(recs, false, !Padded()), "");
  EXPECT_EQ(recs.size(), 2u + 3 * 2 * 3);  // main, and body/outer/inner on each thread
}

// After 32,767 threads that each ended inside a function, thread numbers are given again:
// a thread given a number starts with no open calls, so no caller of the old thread's
// stands above its calls.
TEST_P(Built, ThreadNumbersGivenAgainCarryNoOpenCalls) {
  if (kThreadSanitizer) GTEST_SKIP() << "32,767 threads take too long under the sanitizer";
  const std::string program = Build("reuse", R"(
#include <pthread.h>
static void inner(void) { pthread_exit(0); }
static void outer(void) { inner(); }
static void* body(void* arg) {
  outer();
  return arg;
}
static void fresh_work(void) {}
static void* fresh(void* arg) {
  fresh_work();
  return arg;
}
int main(void) {
  pthread_t t;
  for (int i = 0; i < 32767 + 5; i++) {
    if (pthread_create(&t, 0, i < 32767 ? body : fresh, 0) != 0) return 1;
    pthread_join(t, 0);
  }
  return 0;
}
)");
  const Result r = Run({}, {.path = program.c_str()});
  ASSERT_EQ(r.status, 0);
  ExpectCheckOk();
  const auto recs = Records(Events());
  EXPECT_EQ(CheckTrace(recs, false, !Padded()), "");
  // The five late threads ran one after the other on a number given again (the lowest
  // free one), each starting with no open call.
  const auto names = RecordNames(recs);
  std::map<int, std::vector<std::string>> fresh_threads;
  std::set<int> body_threads;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (names[i] == "fresh" || names[i] == "fresh_work")
      fresh_threads[std::abs(recs[i].Thread)].push_back(names[i]);
    if (names[i] == "body") body_threads.insert(std::abs(recs[i].Thread));
  }
  EXPECT_EQ(body_threads.size(), 32766u);  // every number but main's
  ASSERT_EQ(fresh_threads.size(), 1u);
  const auto& [thread, calls] = *fresh_threads.begin();
  EXPECT_TRUE(body_threads.count(thread)) << "thread " << thread << " is not a number given again";
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i)
    want.insert(want.end(), {"fresh", "fresh_work", "fresh_work", "fresh"});
  EXPECT_EQ(calls, want);
}

// A plain program loads an instrumented library, calls it and closes it, three times, from
// its main thread and from a thread that then ends: it runs as without the recorder, and
// every round's calls are in one trace, under the same indexes.
TEST_P(Built, InstrumentedLibraryLoadedAndClosedAgain) {
  WriteFile(dir_ / "work.c", R"(
static int leaf(int x) { return x + 1; }
int work(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s += leaf(i);
  return s;
}
)");
  const std::string log = (dir_ / "build.log").string();
  const std::string lib_command =
      "cd '" + dir_.string() + "' && HOOKCC_RECORDER=" + GetParam().name +
      " '" HOOKCC "' '" TEST_CC "' " TEST_CFLAGS " -O1 -shared -fPIC work.c -o libwork.so >'" +
      log + "' 2>&1";
  ASSERT_EQ(std::system(lib_command.c_str()), 0) << ReadFile(log);
  WriteFile(dir_ / "host.c", R"(
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
static int round_trip(void) {
  void* lib = dlopen("./libwork.so", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) return 1;
  int (*work)(int) = (int (*)(int))dlsym(lib, "work");
  if (work == NULL || work(100) != 5050) return 1;
  return dlclose(lib) != 0;
}
static void* in_thread(void* arg) {
  *(int*)arg = round_trip();
  return NULL;
}
int main(void) {
  for (int i = 0; i < 3; i++) {
    int failed = 0;
    pthread_t t;
    if (round_trip()) return 10;
    if (pthread_create(&t, NULL, in_thread, &failed) != 0) return 11;
    pthread_join(t, NULL);
    if (failed) return 12;
  }
  puts("done");
  return 0;
}
)");
  const std::string host_command =
      "cd '" + dir_.string() +
      "' && '" TEST_CC "' " TEST_CFLAGS " host.c -o host -ldl -lpthread >'" + log + "' 2>&1";
  ASSERT_EQ(std::system(host_command.c_str()), 0) << ReadFile(log);
  const Result r = Run({}, {.path = (dir_ / "host").c_str()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
  ExpectCheckOk();
  EXPECT_EQ(Names(NameBytes()), (std::vector<std::string>{"work", "leaf"}));
  const auto recs = CleanRecords(Events());
  // Six rounds of one work and 100 leaf calls, on the main thread and three others.
  EXPECT_EQ(recs.size(), 6u * 2 * 101);
  std::map<int, int> works;
  for (const Rec& r : recs)
    if (r.Index == 1 && r.Thread > 0) ++works[r.Thread];
  EXPECT_EQ(works, (std::map<int, int>{{1, 3}, {2, 1}, {3, 1}, {4, 1}}));
}

// A timer's signal handler that calls instrumented functions not called before (each a new
// name, so each would take the recorder's lock) while the process ends: a handler that
// interrupts the recorder's own steps (the exit step, the thread-end step) records nothing
// and never waits for the lock its own thread holds. Every run exits, well within 10 s.
TEST_P(Built, SignalStormWithFirstCallsDuringExit) {
  std::string source = R"(
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>
)";
  constexpr int kFunctions = 3000;
  for (int i = 0; i < kFunctions; ++i)
    source += "static void f" + std::to_string(i) + "(void) {}\n";
  source += "static void (*const fns[])(void) = {";
  for (int i = 0; i < kFunctions; ++i) source += "f" + std::to_string(i) + ",";
  source += "};\n";
  source += R"(
static atomic_int exiting, next;
static void on_alarm(int sig) {
  (void)sig;
  if (atomic_load(&exiting)) {
    int i = atomic_fetch_add(&next, 1);
    if (i < (int)(sizeof fns / sizeof fns[0])) fns[i]();
  }
}
static void step(void) {}
static void* busy(void* arg) {
  for (int i = 0; i < 20000; i++) step();
  atomic_store(&exiting, 1);
  for (;;) step();
  return arg;
}
int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_alarm;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, 0);
  struct itimerval every = {{0, 20}, {0, 20}};
  setitimer(ITIMER_REAL, &every, 0);
  pthread_t t;
  pthread_create(&t, 0, busy, 0);
  while (!atomic_load(&exiting)) step();
  for (int i = 0; i < 1000; i++) step();
  exit(0);
}
)";
  const std::string program = Build("storm", source);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Result r = Run({}, {.path = program.c_str(), .timeout_seconds = 10});
    ASSERT_EQ(r.status, 0) << (r.status == kTimedOut ? "hung at exit" : "");
  }
  ExpectCheckOk();
}

// A program that closes its descriptors (one by one as daemons do, or with close_range),
// or puts files of its own over the recorder's with dup2, and then writes files of its own:
// the recorder never writes into, cuts or grows them, and the program's files come out as
// in a plain run. (The write recorder checks its event descriptor every 64 records: a file
// put at its number with dup2 may get up to 63 records before recording stops.)
TEST_P(Built, DescriptorsTheProgramClosesOrReplaces) {
  const std::string program = Build("fds", R"(
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
static void work(void) {}
static void later_name(void) {}
static void fill(int fd, char c) {
  char buf[4000];
  memset(buf, c, sizeof buf);
  if (write(fd, buf, sizeof buf) != (ssize_t)sizeof buf) exit(20);
}
int main(int argc, char** argv) {
  int a, b, i;
  if (argc < 2) return 2;
  for (i = 0; i < 10; i++) work();
  if (!strcmp(argv[1], "close")) {
    long top = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < top; fd++) close((int)fd);
  } else if (!strcmp(argv[1], "range")) {
    if (syscall(SYS_close_range, 3, ~0U, 0) != 0) return 21;
  }
  a = open("a.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  b = open("b.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (a < 0 || b < 0) return 22;
  if (!strcmp(argv[1], "dup2")) {
    DIR* d = opendir("/proc/self/fd");
    struct dirent* e;
    char link[64], target[4096];
    int n = 0;
    while (d != NULL && (e = readdir(d)) != NULL) {
      ssize_t len;
      snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
      len = readlink(link, target, sizeof target - 1);
      if (len <= 0) continue;
      target[len] = '\0';
      if (strstr(target, "KALVORN.DBX")) { if (dup2(a, atoi(e->d_name)) < 0) return 23; n++; }
      if (strstr(target, "KALVORN.NMS")) { if (dup2(b, atoi(e->d_name)) < 0) return 23; n++; }
    }
    if (d != NULL) closedir(d);
    if (n != 2) return 24;
  }
  fill(a, 'a');
  fill(b, 'b');
  for (i = 0; i < 1000; i++) work();
  later_name();
  for (i = 0; i < 1000; i++) work();
  puts("done");
  return 0;
}
)");
  // Under the thread sanitizer: the mapped recorder's preparer thread checks its descriptors
  // (fstat) while reserving ahead, and the program closes them or puts its own files on them
  // meanwhile. That is the program's act, which no lock of the recorder can order; the check
  // is what keeps it harmless. Those races are not reported (in this program only).
  struct Suppressed {
    explicit Suppressed(const fs::path& file) {
      WriteFile(file, "race:hookrec::ReserveUpTo\n");
      if (const char* old = getenv("TSAN_OPTIONS")) saved = old;
      setenv("TSAN_OPTIONS", (saved + " suppressions=" + file.string()).c_str(), 1);
    }
    ~Suppressed() {
      if (saved.empty()) {
        unsetenv("TSAN_OPTIONS");
      } else {
        setenv("TSAN_OPTIONS", saved.c_str(), 1);
      }
    }
    std::string saved;
  };
  std::optional<Suppressed> suppressed;
  if (kThreadSanitizer) suppressed.emplace(dir_ / "fds.tsan");
  for (const char* how : {"close", "range", "dup2"}) {
    SCOPED_TRACE(how);
    for (const char* f : {"a.txt", "b.txt", trace::kEventFileName, trace::kNameFileName})
      fs::remove(dir_ / f);
    const Result r = Run({how}, {.path = program.c_str()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(ReadFile(dir_ / "b.txt"), std::string(4000, 'b'));
    const std::string a = ReadFile(dir_ / "a.txt");
    ASSERT_EQ(a.size(), 4000u) << "cut or grown";
    std::size_t changed = 0;  // 8-byte units that are not the program's own bytes
    for (std::size_t at = 0; at < a.size(); at += trace::kRecordSize)
      changed += a.compare(at, trace::kRecordSize, std::string(trace::kRecordSize, 'a')) != 0;
    if (std::string(how) == "dup2" && !Padded()) {
      EXPECT_LT(changed, 64u);
    } else {
      EXPECT_EQ(changed, 0u);
    }
    // The trace kept is what was recorded before: whole records, no damage.
    if (std::string(how) != "dup2") {
      const auto recs = Records(Events());
      EXPECT_EQ(CheckTrace(recs, true, !Padded()), "");
      EXPECT_GE(recs.size(), 2u * 10);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, Built, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
