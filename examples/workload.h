/* A small batch job: each worker thread takes a share of the jobs, and each job
 * generates arithmetic expressions, evaluates them with a recursive-descent parser,
 * sorts the results and counts the primes among them. Every figure is derived from a
 * fixed seed, so the output and the number of calls of every function are the same on
 * every run. */
#ifndef WORKLOAD_H
#define WORKLOAD_H

#include <stddef.h>

/* A pseudo-random sequence of its own per job, so threads never share state. */
struct rng {
  unsigned long state;
};

void rng_seed(struct rng *r, unsigned long seed);
unsigned rng_next(struct rng *r, unsigned bound);

/* expr.c: writes a random expression of the given depth into buf (at least 4096 bytes)
 * and evaluates expressions of + - * and parentheses over small integers. */
void expr_generate(struct rng *r, int depth, char *buf, size_t size);
long expr_evaluate(const char *text);

/* sort.c: sorts n values in place, ascending. */
void sort_values(long *values, size_t n);

/* primes.c: how many of the n values are prime. */
size_t count_primes(const long *values, size_t n);

/* worker.c: runs jobs [first, first + count) and returns their combined checksum. */
struct job_result {
  unsigned long checksum;
  size_t primes;
};
struct job_result run_jobs(unsigned first, unsigned count);

#endif
