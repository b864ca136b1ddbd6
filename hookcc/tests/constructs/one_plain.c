/* One function that cannot be instrumented (an old-style definition); the rest is. */
#include <stdio.h>
static int square(int x) { return x * x; }
int old(a, b)
int a;
int b;
{
  return a - b;
}
int main(void)
{
  printf("%d %d\n", square(3), old(5, 2));
  return 0;
}
