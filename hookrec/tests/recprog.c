/* A program instrumented by hand in the form hookgen writes (the two prototypes, a local
 * __x per function body, DbxExitFunc before every return and closing brace), driven by its
 * first argument to exercise one behaviour of the recorder. The tests run it in fresh
 * directories and read back what the recorder wrote. Exit status 0 means the program
 * itself saw nothing wrong; other statuses name what it saw. */
/* clang-format off */
unsigned int DbxEnterFunc (char *Name);
void DbxExitFunc (unsigned int);
/* clang-format on */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void alpha(void) {
  unsigned int __x = DbxEnterFunc("alpha");
  DbxExitFunc(__x);
}
static void Alpha(void) {
  unsigned int __x = DbxEnterFunc("Alpha");
  DbxExitFunc(__x);
}
static void ab(void) {
  unsigned int __x = DbxEnterFunc("ab");
  DbxExitFunc(__x);
}
static void abc(void) {
  unsigned int __x = DbxEnterFunc("abc");
  DbxExitFunc(__x);
}
static void long31(void) {
  unsigned int __x = DbxEnterFunc("abcdefghijklmnopqrstuvwxyz01234");
  DbxExitFunc(__x);
}
static int rec(int n) {
  unsigned int __x = DbxEnterFunc("rec");
  int depth;
  if (n <= 1) {
    DbxExitFunc(__x);
    return 1;
  }
  depth = 1 + rec(n - 1);
  {
    DbxExitFunc(__x);
    return depth;
  }
  DbxExitFunc(__x);
}

/* The first run's shape: six names, one recursion three deep, a known name again. */
static int run_basic(void) {
  unsigned int __x = DbxEnterFunc("run_basic");
  alpha();
  Alpha();
  ab();
  abc();
  long31();
  rec(3);
  alpha();
  {
    DbxExitFunc(__x);
    return 0;
  }
  DbxExitFunc(__x);
}

/* Counts this process's open descriptors. */
static int count_fds(void) {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

/* 1 if any open descriptor of this process refers to a trace file. */
static int trace_fd_open(void) {
  DIR* d = opendir("/proc/self/fd");
  struct dirent* e;
  int found = 0;
  char path[300], target[4096];
  if (!d) return 0;
  while ((e = readdir(d)) != NULL) {
    snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strstr(target, "KALVORN.")) found = 1;
  }
  closedir(d);
  return found;
}

/* errno must come back from every call exactly as it went in, whatever failed inside. */
static int errno_fails;
#define EXPECT_ERRNO(v)              \
  do {                               \
    if (errno != (v)) errno_fails++; \
  } while (0)

static void e_leaf(void) {
  unsigned int __x = DbxEnterFunc("e_leaf");
  EXPECT_ERRNO(ERANGE);
  errno = EDOM;
  DbxExitFunc(__x);
}
static int run_errno(void) {
  errno = ERANGE;
  unsigned int __x = DbxEnterFunc("run_errno");
  EXPECT_ERRNO(ERANGE);
  e_leaf();
  EXPECT_ERRNO(EDOM);
  errno = ERANGE;
  e_leaf();
  errno = EILSEQ;
  {
    DbxExitFunc(__x);
    EXPECT_ERRNO(EILSEQ);
    printf("%u\n", __x);
    return errno_fails;
  }
  DbxExitFunc(__x);
}

static void f1(void) {
  unsigned int __x = DbxEnterFunc("f1");
  DbxExitFunc(__x);
}
static void f2(void) {
  unsigned int __x = DbxEnterFunc("f2");
  DbxExitFunc(__x);
}
static void f3(void) {
  unsigned int __x = DbxEnterFunc("f3");
  DbxExitFunc(__x);
}
static void f4(void) {
  unsigned int __x = DbxEnterFunc("f4");
  DbxExitFunc(__x);
}

/* Both trace names are directories at the start (the test makes them). Names indexed
 * while no file opens must still get their slots, at their own offsets, once the name file
 * opens; retries must not open the name file again; records start once the event file
 * opens. */
static int run_late(void) {
  f1();
  f2();
  if (rmdir("KALVORN.NMS") != 0) return 10;
  f3();
  int before = count_fds();
  for (int i = 0; i < 50; i++) f3();
  if (count_fds() != before) return 3;
  if (rmdir("KALVORN.DBX") != 0) return 11;
  f4();
  f1();
  return 0;
}

/* Records, says "ready", waits for a byte on stdin, records again. */
static void held(void) {
  unsigned int __x = DbxEnterFunc("held");
  DbxExitFunc(__x);
}
static void released(void) {
  unsigned int __x = DbxEnterFunc("released");
  DbxExitFunc(__x);
}
static int run_hold(void) {
  char c;
  held();
  printf("ready\n");
  fflush(stdout);
  if (read(0, &c, 1) != 1) return 4;
  released();
  return 0;
}

static void child_only(void) {
  unsigned int __x = DbxEnterFunc("child_only");
  alpha();
  DbxExitFunc(__x);
}
static void after(void) {
  unsigned int __x = DbxEnterFunc("after");
  DbxExitFunc(__x);
}
/* The parent records before and after a fork; the child records too unless idle is set,
 * and ends with _exit, or with exit (running the libraries' destructors) when use_exit is
 * set. */
static int run_fork(int idle, int use_exit) {
  unsigned int __x = DbxEnterFunc("run_fork");
  pid_t pid = fork();
  if (pid == 0) {
    if (!idle) {
      child_only();
      for (int i = 0; i < 1000; i++) alpha();
    }
    if (use_exit) exit(0);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
    DbxExitFunc(__x);
    return 5;
  }
  after();
  {
    DbxExitFunc(__x);
    return 0;
  }
  DbxExitFunc(__x);
}

/* Spawns this program again (posix_spawn runs no fork handlers, so only close-on-exec keeps
 * the trace files from the new program) in the mode "spawned". */
static int run_spawn(const char* self) {
  unsigned int __x = DbxEnterFunc("run_spawn");
  char* argv[] = {(char*)self, "spawned", NULL};
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, self, NULL, NULL, argv, environ) != 0) {
    DbxExitFunc(__x);
    return 6;
  }
  if (waitpid(pid, &status, 0) != pid) {
    DbxExitFunc(__x);
    return 6;
  }
  after();
  {
    DbxExitFunc(__x);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 7;
  }
  DbxExitFunc(__x);
}
static int run_spawned(void) {
  if (trace_fd_open()) return 3;
  child_only();
  return 0;
}

/* Threads: each thread makes `pairs` pairs, half of them nested one deep. */
static void inner(void) {
  unsigned int __x = DbxEnterFunc("inner");
  DbxExitFunc(__x);
}
static void outer(void) {
  unsigned int __x = DbxEnterFunc("outer");
  inner();
  DbxExitFunc(__x);
}
static long pairs_per_thread;
static void* worker(void* arg) {
  (void)arg;
  for (long i = 0; i < pairs_per_thread / 2; i++) outer();
  return NULL;
}
static int run_threads(int n, long pairs) {
  pthread_t t[64];
  pairs_per_thread = pairs;
  if (n > 64) return 8;
  for (int i = 0; i < n; i++)
    if (pthread_create(&t[i], NULL, worker, NULL) != 0) return 8;
  for (int i = 0; i < n; i++) pthread_join(t[i], NULL);
  return 0;
}

/* One thread, n calls of outer (each with one inner call), then the count on stdout: the
 * program's own output, which must come out whatever happened to the trace. */
static int run_pairs(long n) {
  for (long i = 0; i < n; i++) outer();
  printf("%ld\n", n);
  return 0;
}

/* One call of outer (the trace files are opened under the file-size limit the program was
 * started with), then the limit raised as far as it may go, then n more calls. */
static int run_raise(long n) {
  struct rlimit rl;
  outer();
  if (getrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
  return run_pairs(n);
}

/* The errno run with no descriptor number left to open from the lowest free one on but
 * `spare` (0 or 1), as under a low `ulimit -n`; the limit is put back before returning. */
static int run_nofile(int spare) {
  struct rlimit rl, low;
  int lowest = dup(0);
  if (lowest < 0 || close(lowest) != 0 || getrlimit(RLIMIT_NOFILE, &rl) != 0) return 11;
  low = rl;
  low.rlim_cur = (rlim_t)(lowest + spare);
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 11;
  int status = run_errno();
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 11;
  return status;
}

/* Calls inner 25 times, 20 ms apart, each between two readings of CLOCK_MONOTONIC in
 * milliseconds (modulo 2^32, as the trace holds them), printed as one line per call. */
static unsigned monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (unsigned)((unsigned long long)ts.tv_sec * 1000u +
                    (unsigned long long)ts.tv_nsec / 1000000u);
}
static int run_clock(void) {
  struct timespec pause = {0, 20000000};
  for (int i = 0; i < 25; i++) {
    unsigned before = monotonic_ms();
    inner();
    unsigned after = monotonic_ms();
    printf("%u %u\n", before, after);
    nanosleep(&pause, NULL);
  }
  return 0;
}

/* The same function on two threads, after the main thread recorded. */
static void shared(void) {
  unsigned int __x = DbxEnterFunc("shared");
  DbxExitFunc(__x);
}
static void* shared_thread(void* arg) {
  (void)arg;
  shared();
  return NULL;
}
static int run_two(void) {
  unsigned int __x = DbxEnterFunc("run_two");
  pthread_t a, b;
  pthread_create(&a, NULL, shared_thread, NULL);
  pthread_join(a, NULL);
  pthread_create(&b, NULL, shared_thread, NULL);
  pthread_join(b, NULL);
  {
    DbxExitFunc(__x);
    return 0;
  }
  DbxExitFunc(__x);
}

/* 32,768 threads one after the other, each recording once: the last one finds every number
 * given and gets the lowest whose thread has ended. */
static int run_reuse(void) {
  for (int i = 0; i < 32768; i++) {
    pthread_t t;
    if (pthread_create(&t, NULL, shared_thread, NULL) != 0) return 8;
    pthread_join(t, NULL);
  }
  return 0;
}

/* Records forever on four threads, three calls deep; killed by the test. */
static void* forever(void* arg) {
  (void)arg;
  for (;;) rec(3);
  return NULL;
}
static int run_forever(void) {
  pthread_t t;
  for (int i = 0; i < 3; i++) pthread_create(&t, NULL, forever, NULL);
  forever(NULL);
  return 0;
}

/* A signal handler that calls an instrumented function, sent to a thread that records. */
static volatile sig_atomic_t handler_recorded, handler_refused;
static void in_handler(void) {
  unsigned int __x = DbxEnterFunc("in_handler");
  if (__x)
    handler_recorded++;
  else
    handler_refused++;
  DbxExitFunc(__x);
}
static void on_signal(int sig) {
  int saved = errno;
  (void)sig;
  in_handler();
  errno = saved;
}
static _Atomic int worker_done, signals_stopped;
static void* signalled_worker(void* arg) {
  (void)arg;
  for (int i = 0; i < 20000; i++) outer();
  worker_done = 1;
  /* Ends only once no more signals come, with the signal blocked: one handled while the
   * thread ends would find it without its thread number. */
  while (!signals_stopped) {
  }
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, NULL);
  return NULL;
}
static int run_signal(void) {
  struct sigaction sa;
  pthread_t t;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, NULL);
  if (pthread_create(&t, NULL, signalled_worker, NULL) != 0) return 8;
  struct timespec pause = {0, 20000};
  while (!worker_done) {
    pthread_kill(t, SIGUSR1);
    inner();
    nanosleep(&pause, NULL);
  }
  signals_stopped = 1;
  pthread_join(t, NULL);
  printf("%d %d\n", (int)handler_recorded, (int)handler_refused);
  return 0;
}

/* 70,000 distinct names in scrambled order, each passed twice: the first 65,535 get 1 to
 * 65,535 in order, the rest 0, both times. */
static int run_names(void) {
  char name[32];
  for (int pass = 0; pass < 2; pass++)
    for (unsigned i = 0; i < 70000; i++) {
      snprintf(name, sizeof name, "n%08x", i * 2654435761u);
      unsigned int __x = DbxEnterFunc(name);
      unsigned want = i < 65535 ? i + 1 : 0;
      DbxExitFunc(__x);
      if (__x != want) return 9;
    }
  return 0;
}

/* 4,096 names (one block of the registry's memory), then the address space limited to what
 * the process holds: the next new name gets 0, again when passed again; with the limit put
 * back, the same name gets 4,097, the next index, and a further name 4,098. */
static unsigned enter_leave(const char* name) {
  unsigned int __x = DbxEnterFunc((char*)name);
  DbxExitFunc(__x);
  return __x;
}
static int run_nomem(void) {
  char name[32];
  struct rlimit old, low;
  unsigned long pages = 0;
  FILE* statm;
  for (unsigned i = 0; i < 4096; i++) {
    snprintf(name, sizeof name, "m%05u", i);
    if (enter_leave(name) != i + 1) return 11;
  }
  statm = fopen("/proc/self/statm", "r");
  if (statm == NULL || fscanf(statm, "%lu", &pages) != 1) return 12;
  fclose(statm);
  if (getrlimit(RLIMIT_AS, &old) != 0) return 13;
  low = old;
  low.rlim_cur = pages * 4096ul + 4096;
  if (setrlimit(RLIMIT_AS, &low) != 0) return 13;
  unsigned first = enter_leave("m04096");
  unsigned again = enter_leave("m04096");
  if (setrlimit(RLIMIT_AS, &old) != 0) return 13;
  unsigned later = enter_leave("m04096");
  unsigned next = enter_leave("m04097");
  printf("%u %u %u %u\n", first, again, later, next);
  return 0;
}

/* Names of 32 bytes or more are cut to their first 31 and compared as cut. */
static int run_long(void) {
  unsigned a = DbxEnterFunc("0123456789abcdefghijklmnopqrstuvwxyzABCD");
  DbxExitFunc(a);
  unsigned b = DbxEnterFunc("0123456789abcdefghijklmnopqrstu-different");
  DbxExitFunc(b);
  unsigned c = DbxEnterFunc("0123456789abcdefghijklmnopqrstu");
  DbxExitFunc(c);
  unsigned d = DbxEnterFunc("0123456789abcdefghijklmnopqrst");
  DbxExitFunc(d);
  printf("%u %u %u %u\n", a, b, c, d);
  return 0;
}

/* A field of /proc/self/status in kB (VmSize:, VmHWM:); -1 when it cannot be read. */
static long status_kb(const char* field) {
  char line[256];
  long kb = -1;
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, field, strlen(field)) == 0) kb = atol(line + strlen(field));
  fclose(f);
  return kb;
}

/* n calls of outer, then own_kb KiB of the program's own written to own.dat (all of it
 * must be written, as without the recorder), then n calls more. */
static int run_fill(long own_kb, long n) {
  static char block[1024];
  long i;
  FILE* f;
  for (i = 0; i < n; i++) outer();
  f = fopen("own.dat", "w");
  if (f == NULL) return 13;
  memset(block, 'x', sizeof block);
  for (i = 0; i < own_kb; i++)
    if (fwrite(block, 1, sizeof block, f) != sizeof block) return 13;
  if (fclose(f) != 0) return 13;
  for (i = 0; i < n; i++) outer();
  printf("%ld\n", own_kb);
  return 0;
}

/* The address-space limit set to the process's size now plus margin_kb, then one call of
 * outer (the trace files are opened under the limit), then alloc_kb KiB allocated and
 * touched (which must succeed, as without the recorder), then n calls of outer. */
static int run_aslimit(long margin_kb, long alloc_kb, long n) {
  struct rlimit rl;
  const long size_kb = status_kb("VmSize:");
  char* p;
  if (size_kb < 0 || getrlimit(RLIMIT_AS, &rl) != 0) return 14;
  rl.rlim_cur = (rlim_t)(size_kb + margin_kb) * 1024;
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 14;
  outer();
  p = malloc((size_t)alloc_kb * 1024);
  if (p == NULL) return 15;
  memset(p, 1, (size_t)alloc_kb * 1024);
  free(p);
  return run_pairs(n);
}

/* After one call: each thread of the process whose name starts with "hookrec" (the
 * recorder's own), with "blocked" when its signal mask holds every signal a thread can
 * block (what this thread has after blocking every signal), else "unblocked". */
static int run_prepthread(void) {
  char path[128], comm[64], line[256], mask[256] = "", full[256] = "";
  sigset_t all;
  DIR* d;
  struct dirent* e;
  outer();
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, NULL) != 0) return 16;
  d = opendir("/proc/self/task");
  if (d == NULL) return 16;
  for (int pass = 0; pass < 2; pass++) {
    rewinddir(d);
    while ((e = readdir(d)) != NULL) {
      const long tid = atol(e->d_name);
      FILE* f;
      if (tid <= 0 || (pass == 0) != (tid == (long)gettid())) continue;
      snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
      f = fopen(path, "r");
      if (f == NULL || fgets(comm, sizeof comm, f) == NULL) return 16;
      fclose(f);
      comm[strcspn(comm, "\n")] = '\0';
      snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
      f = fopen(path, "r");
      if (f == NULL) return 16;
      while (fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, "SigBlk:", 7) == 0) snprintf(mask, sizeof mask, "%s", line + 7);
      fclose(f);
      if (pass == 0) {
        memcpy(full, mask, sizeof full);
      } else if (strncmp(comm, "hookrec", 7) == 0) {
        const unsigned long long m = strtoull(mask, NULL, 16), f = strtoull(full, NULL, 16);
        printf("%s %s\n", comm, (m & f) == f ? "blocked" : "unblocked");
      }
    }
  }
  closedir(d);
  return 0;
}

/* n calls of outer after the first; prints how far the peak resident memory grew over them,
 * in KiB. */
static int run_peak(long n) {
  long before, after, i;
  outer();
  before = status_kb("VmHWM:");
  for (i = 0; i < n; i++) outer();
  after = status_kb("VmHWM:");
  if (before < 0 || after < 0) return 17;
  printf("%ld\n", after - before);
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "basic";
  if (!strcmp(mode, "basic")) return run_basic();
  if (!strcmp(mode, "none")) return 0;
  if (!strcmp(mode, "exitfirst")) {
    DbxExitFunc(3);
    return 0;
  }
  if (!strcmp(mode, "errno")) return run_errno();
  if (!strcmp(mode, "late")) return run_late();
  if (!strcmp(mode, "hold")) return run_hold();
  if (!strcmp(mode, "fork"))
    return run_fork(argc > 2 && !strcmp(argv[2], "idle"), argc > 2 && !strcmp(argv[2], "exit"));
  if (!strcmp(mode, "clock")) return run_clock();
  if (!strcmp(mode, "spawn")) return run_spawn(argv[0]);
  if (!strcmp(mode, "spawned")) return run_spawned();
  if (!strcmp(mode, "two")) return run_two();
  if (!strcmp(mode, "reuse")) return run_reuse();
  if (!strcmp(mode, "threads") && argc > 3) return run_threads(atoi(argv[2]), atol(argv[3]));
  if (!strcmp(mode, "pairs") && argc > 2) return run_pairs(atol(argv[2]));
  if (!strcmp(mode, "raise") && argc > 2) return run_raise(atol(argv[2]));
  if (!strcmp(mode, "nofile") && argc > 2) return run_nofile(atoi(argv[2]));
  if (!strcmp(mode, "forever")) return run_forever();
  if (!strcmp(mode, "signal")) return run_signal();
  if (!strcmp(mode, "names")) return run_names();
  if (!strcmp(mode, "long")) return run_long();
  if (!strcmp(mode, "fill") && argc > 3) return run_fill(atol(argv[2]), atol(argv[3]));
  if (!strcmp(mode, "aslimit") && argc > 4)
    return run_aslimit(atol(argv[2]), atol(argv[3]), atol(argv[4]));
  if (!strcmp(mode, "prepthread")) return run_prepthread();
  if (!strcmp(mode, "peak") && argc > 2) return run_peak(atol(argv[2]));
  if (!strcmp(mode, "nomem")) return run_nomem();
  return 2;
}
