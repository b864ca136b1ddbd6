/* A single-header library: declarations always, the bodies where the implementation
   macro is defined before the include. */
#ifndef SINGLE_H
#define SINGLE_H
int single_add(int a, int b);
int single_twice(int a);
#endif
#ifdef SINGLE_IMPLEMENTATION
int single_add(int a, int b)
{
  return a + b;
}
int single_twice(int a) { return single_add(a, a); }
#endif
