/* The workload of the overhead benchmark, built twice: plain, and instrumented by hookgen at
 * build time. A binary recursion, 2^19 - 1 calls of walk, each mixing a few hundred
 * nanoseconds' worth of arithmetic into its result. Prints the number of calls made and
 * a checksum that both builds must agree on. */
#include <stdio.h>

static unsigned long calls;

static unsigned walk(int depth, unsigned seed)
{
  unsigned v = seed;
  unsigned a, b;
  int i;
  calls++;
  for (i = 0; i < 160; i++) {
    v = v * 1103515245u + 12345u;
    v ^= v >> 13;
  }
  if (depth == 0)
    return v;
  a = walk(depth - 1, v);
  b = walk(depth - 1, v ^ 0x9e3779b9u);
  return a ^ (b << 1) ^ v;
}

int main(void)
{
  unsigned sum = walk(18, 1);
  printf("calls %lu checksum %u\n", calls + 1, sum);
  return 0;
}
