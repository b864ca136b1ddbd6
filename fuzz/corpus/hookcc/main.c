/* batch: runs a fixed set of jobs on a few worker threads and prints a checksum.
 * Usage: batch [JOBS [THREADS]] (defaults 96 and 4). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "workload.h"

struct share {
  pthread_t thread;
  unsigned first, count;
  struct job_result result;
};

/* A named result type keeps the declarator a plain name. */
typedef void *thread_result;

static thread_result worker_main(void *arg)
{
  struct share *s = arg;
  s->result = run_jobs(s->first, s->count);
  return NULL;
}

static unsigned parse_count(const char *text, unsigned fallback)
{
  char *end;
  unsigned long v = strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v == 0 || v > 100000)
    return fallback;
  return (unsigned)v;
}

int main(int argc, char **argv)
{
  unsigned jobs = argc > 1 ? parse_count(argv[1], 96) : 96;
  unsigned threads = argc > 2 ? parse_count(argv[2], 4) : 4;
  struct share shares[64];
  unsigned long checksum = 0;
  size_t primes = 0;
  unsigned i, next = 0;

  if (threads > 64)
    threads = 64;
  for (i = 0; i < threads; i++) {
    shares[i].first = next;
    shares[i].count = jobs / threads + (i < jobs % threads ? 1 : 0);
    next += shares[i].count;
    if (pthread_create(&shares[i].thread, NULL, worker_main, &shares[i]) != 0) {
      fprintf(stderr, "batch: cannot start a worker thread\n");
      return 1;
    }
  }
  for (i = 0; i < threads; i++) {
    pthread_join(shares[i].thread, NULL);
    checksum ^= shares[i].result.checksum;
    primes += shares[i].result.primes;
  }
  printf("%u jobs on %u threads: %zu primes, checksum %016lx\n", jobs, threads, primes,
         checksum);
  return 0;
}
