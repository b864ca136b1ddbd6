/* Conditions on __COUNTER__: the branch the compiler takes is the one instrumented, and
   the counter goes on in the code as it does in the plain compile. */
#include <stdio.h>
#if __COUNTER__ == 0 && __COUNTER__ == 1
static int f_first(void) { return __COUNTER__; }
#else
static int f_first(void) { return -1; }
#endif
#if __COUNTER__ == 3
static int f_second(void) { return 3; }
#elif __COUNTER__ > 3
static int f_second(void) { return -1; }
#endif
int main(void)
{
  printf("%d %d %d\n", f_first(), f_second(), __COUNTER__);
  return 0;
}
