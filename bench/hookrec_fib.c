/* The per-call benchmark's program: fib(N) (default 30) by plain binary recursion, built
 * plain, instrumented by hookcc, and with -finstrument-functions. Prints the number of
 * calls made and the result, which every build must agree on.
 *
 * Every build must make the same calls, or the plain baseline is not one: left alone, the
 * compiler turns the second recursive call of the plain build into a loop (an accumulator)
 * and inlines fib into itself in the instrumented ones. An empty asm that takes and gives
 * back each result, and noinline, keep both calls real calls in every build. */
#include <stdio.h>
#include <stdlib.h>

static unsigned long calls;

#define KEEP(r) __asm__ volatile("" : "+r"(r))

static __attribute__((noinline)) unsigned fib(unsigned n) {
  unsigned r, s;
  calls++;
  if (n < 2) return n;
  r = fib(n - 1);
  KEEP(r);
  s = fib(n - 2);
  KEEP(s);
  return r + s;
}

int main(int argc, char** argv) {
  unsigned n = argc > 1 ? (unsigned)atoi(argv[1]) : 30;
  unsigned r = fib(n);
  printf("calls %lu fib %u\n", calls, r);
  return 0;
}
