/* The memory benchmark's program: N calls (argument, default 1000) of one short function,
 * so that an instrumented build writes a trace of 16 bytes a call and does little else.
 * Prints a checksum that every build must agree on. */
#include <stdio.h>
#include <stdlib.h>

static __attribute__((noinline)) unsigned long step(unsigned long v) {
  v = v * 6364136223846793005ul + 1442695040888963407ul;
  __asm__ volatile("" : "+r"(v));
  return v ^ (v >> 29);
}

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 1000;
  unsigned long v = 1;
  long i;
  for (i = 0; i < n; i++) v = step(v);
  printf("checksum %lu\n", v);
  return 0;
}
