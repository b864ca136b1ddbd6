/*
 * Runs a range of jobs through one reused buffer. Each job seeds its own generator from its
 * number, so its result doesn't depend on which thread runs it. run_jobs merges results by XOR and
 * addition, so order doesn't matter; without a buffer it returns zeros.
 */
#include <stdlib.h>

#include "workload.h"

enum { kExpressionsPerJob = 16, kDepth = 5, kBufferSize = 1 << 12 };

static unsigned long mix(unsigned long h, long v)
{
  return (h ^ (unsigned long)v) * 1099511628211UL;
}

static struct job_result run_job(unsigned job, char *buf)
{
  struct job_result result = {14695981039346656037UL, 0};
  long values[kExpressionsPerJob];
  struct rng r;
  size_t i;
  long value;

  rng_seed(&r, job);
  for (i = 0; i < kExpressionsPerJob; i++) {
    expr_generate(&r, kDepth, buf, kBufferSize);
    value = expr_evaluate(buf) * 7919 + (long)rng_next(&r, 100000);
    /* Maps into 10^15 to 10^15 + 999999999: an expression value of -2 and a draw of 100 give
       -15738, hence 1000000000015738. */
    values[i] = 1000000000000000L + (value < 0 ? -value : value) % 1000000000L;
  }
  sort_values(values, kExpressionsPerJob);
  result.primes = count_primes(values, kExpressionsPerJob);
  for (i = 0; i < kExpressionsPerJob; i++)
    result.checksum = mix(result.checksum, values[i]);
  return result;
}

struct job_result run_jobs(unsigned first, unsigned count)
{
  struct job_result total = {0, 0};
  char *buf = malloc(kBufferSize);
  unsigned job;

  if (buf == NULL)
    return total;
  for (job = first; job < first + count; job++) {
    struct job_result one = run_job(job, buf);
    total.checksum ^= one.checksum;
    total.primes += one.primes;
  }
  free(buf);
  return total;
}
