/* The per-call benchmark's program: fib(N) (default 30) by plain binary recursion, built
 * plain, instrumented by hookcc, and with -finstrument-functions. Prints the number of
 * calls made and the result, which every build must agree on. */
#include <stdio.h>
#include <stdlib.h>

static unsigned long calls;

static unsigned fib(unsigned n)
{
  unsigned r;
  calls++;
  if (n < 2)
    return n;
  r = fib(n - 1);
  r += fib(n - 2);
  return r;
}

int main(int argc, char **argv)
{
  unsigned n = argc > 1 ? (unsigned)atoi(argv[1]) : 30;
  unsigned r = fib(n);
  printf("calls %lu fib %u\n", calls, r);
  return 0;
}
