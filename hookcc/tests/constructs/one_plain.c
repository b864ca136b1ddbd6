/* One function that cannot be instrumented (a statement expression in its return); the
   rest is, old-style definitions included. */
#include <stdio.h>
static int square(int x) { return x * x; }
static int odd(int x)
{
  return ({ int y = x % 2; y; });
}
int old(a, b)
int a;
int b;
{
  return a - b;
}
int main(void)
{
  printf("%d %d %d\n", square(3), odd(3), old(5, 2));
  return 0;
}
