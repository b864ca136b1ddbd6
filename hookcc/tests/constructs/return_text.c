/* A return in a multi-line macro without a ';', and a ';' inside a string in a return. */
#include <stdio.h>
#define FAIL_IF(c, v) \
  if (c)              \
  return v
static const char* err(const char* why) { return why; }
static const char* verdict(int ok)
{
  if (!ok) return err("bad; very bad");
  return "fine; {really}";
}
static int positive(int a)
{
  FAIL_IF(a < 0, -1);
  return a;
}
int main(void)
{
  printf("%s %s %d\n", verdict(0), verdict(1), positive(5));
  return 0;
}
