/* #if 0 blocks with stray braces, and old-style definitions switched off by #if. */
#include <stdio.h>
#if 0
static int broken(void) { {{ (
#endif
#ifdef OLD_COMPILER
int scale(x, k)
int x;
int k;
{
  return x * k;
}
#else
int scale(int x, int k) { return x * k; }
#endif
#if 0
}
#elif 1
static int three(void) { return 3; }
#endif
int main(void)
{
  printf("%d\n", scale(three(), 4));
  return 0;
}
