/*
 * Prints the square of 7, which is 49, and exits.
 */
#include <stdio.h>

static int square(int x)
{
  return x * x;
}

int main(void)
{
  printf("%d\n", square(7));
  return 0;
}
