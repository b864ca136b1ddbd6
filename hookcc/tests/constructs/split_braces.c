/* Braces split across #if and #else branches; built with and without -DSTRICT. */
#include <stdio.h>
static int check(int a, int b)
{
#ifdef STRICT
  if (a > b && b > 0) {
#else
  if (a > b) {
#endif
    return 1;
  }
  return 0;
}
#ifndef STRICT
static int loose(void) { return 7; }
#endif
int main(void)
{
  int n = check(3, 1) + check(1, 3) + check(2, 0);
#ifndef STRICT
  n += loose();
#endif
  printf("%d\n", n);
  return 0;
}
