/* extern "C" { under #ifdef __cplusplus before the functions. */
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif
static int twice(int x) { return 2 * x; }
int main(void)
{
  printf("%d\n", twice(twice(3)));
  return 0;
}
#ifdef __cplusplus
}
#endif
