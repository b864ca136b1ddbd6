/* A #define whose body has braces, and an if (...) { inside a macro body. */
#include <stdio.h>
#define CHECK(p) if (!(p)) { return -1; }
#define SWAP(a, b) { int t = a; a = b; b = t; }
#define EACH(i, n) for (i = 0; i < n; i++) {
#define END }
int get(int *p) { CHECK(p); return *p; }
int sum(int n)
{
  int i, s = 0;
  EACH(i, n) s += i; END
  return s;
}
int main(void)
{
  int a = 1, b = 2;
  SWAP(a, b);
  printf("%d %d %d %d\n", get(&a), get(&b), sum(4), a);
  return 0;
}
