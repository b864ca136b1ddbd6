/* Starts with a UTF-8 byte order mark. */
#include <stdio.h>
static int one(void) { return 1; }
int main(void)
{
  printf("%d\n", one() + one());
  return 0;
}
