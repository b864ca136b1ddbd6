/* A program instrumented by hand in the form hookgen writes, for the tests that read a
 * trace while it is being recorded. main starts four threads that call nested functions
 * without pause, each calling a new function now and then, until SIGUSR1 (or SIGTERM)
 * arrives; then every thread returns and main ends normally. It writes "ready" to its
 * standard output once every thread has made its first calls. */
/* clang-format off */
unsigned int DbxEnterFunc (char *Name);
void DbxExitFunc (unsigned int);
/* clang-format on */

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static volatile sig_atomic_t stop;
static volatile int started;

static void OnSignal(int sig) {
  (void)sig;
  stop = 1;
}

static int leaf(int n) {
  unsigned int __x = DbxEnterFunc("leaf");
  {
    DbxExitFunc(__x);
    return n + 1;
  }
}

static int rare(int n) {
  unsigned int __x = DbxEnterFunc("rare");
  n = leaf(n);
  {
    DbxExitFunc(__x);
    return n;
  }
}

static int middle(int n) {
  unsigned int __x = DbxEnterFunc("middle");
  n = leaf(n) + leaf(n);
  if (n % 1024 == 0) n = rare(n);
  {
    DbxExitFunc(__x);
    return n;
  }
}

static void* worker(void* arg) {
  unsigned int __x = DbxEnterFunc("worker");
  int n = (int)(long)arg;
  __sync_fetch_and_add(&started, 1);
  while (!stop) {
    for (int i = 0; i < 16; ++i) n = middle(n) & 0xFFFF;
    usleep(200);
  }
  DbxExitFunc(__x);
  return 0;
}

int main(void) {
  unsigned int __x = DbxEnterFunc("main");
  pthread_t threads[4];
  signal(SIGUSR1, OnSignal);
  signal(SIGTERM, OnSignal);
  for (long i = 0; i < 4; ++i) pthread_create(&threads[i], 0, worker, (void*)i);
  while (started < 4) usleep(100);
  usleep(20000);
  puts("ready");
  fflush(stdout);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], 0);
  {
    DbxExitFunc(__x);
    return 0;
  }
}
