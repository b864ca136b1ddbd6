/* A return inside the arguments of a macro call: that function alone is built plain. */
#include <stdio.h>
#define TRY(c, fail) do { if (!(c)) { fail; } } while (0)
static int checked(int a)
{
  TRY(a > 0, return -1);
  return a;
}
static int twice(int a) { return 2 * a; }
int main(void)
{
  printf("%d %d %d\n", checked(1), checked(-1), twice(2));
  return 0;
}
