/* Conditions on __LINE__: the branch the compiler takes is the one instrumented,
   whatever hookcc puts into its own preprocessing runs. */
#include <stdio.h>
#if __LINE__ == 4
static int f_line(void) { return 4; }
#else
static int f_line(void) { return -1; }
#endif
#if 0
#if NOT_SEEN
#endif
#elif defined(NOT_SEEN_EITHER)
#endif
#if __LINE__ == 14
static int f_after(void) { return 14; }
#else
static int f_after(void) { return -1; }
#endif
#if __LINE__ > 20
static int f_later(void) { return -1; }
#else
static int f_later(void) { return 1; }
#endif
#line 200
#if __LINE__ == 200
static int f_renumbered(void) { return 200; }
#elif __LINE__ > 200
static int f_renumbered(void) { return -1; }
#endif
int main(void)
{
  printf("%d %d %d %d %d\n", f_line(), f_after(), f_later(), f_renumbered(), __LINE__);
  return 0;
}
