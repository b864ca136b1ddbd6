/* A function head chosen by #if / #else, and a line starting with { after
   #if defined(X) in an initializer. */
#include <stdio.h>
struct pair { int a, b; };
static const struct pair pairs[] = {
#if defined(EXTRA_PAIR)
{ 9, 9 },
#endif
{ 1, 2 },
{ 3, 4 }
};
#if defined(WIDE)
static long add(long a, long b)
#else
static int add(int a, int b)
#endif
{
  return a + b;
}
int main(void)
{
  unsigned i;
  long s = 0;
  for (i = 0; i < sizeof pairs / sizeof pairs[0]; i++) s += add(pairs[i].a, pairs[i].b);
  printf("%ld\n", s);
  return 0;
}
