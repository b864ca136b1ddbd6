/* A function-like macro used before a body, a directive inside a body, and an included
   header whose macros have braces. */
#include <stdio.h>
#include "braces.h"
#define API(type) static type
API(int) twice(int x)
{
#pragma GCC diagnostic push
  int r = 2 * x;
#line 40
  return r;
}
static int body(int n)
{
  int i, s = 0;
  LOOP(i, n) { s += twice(i); }
  RETURN_IF_NEGATIVE(n);
  return s;
}
int main(void)
{
  printf("%d\n", body(3));
  return 0;
}
