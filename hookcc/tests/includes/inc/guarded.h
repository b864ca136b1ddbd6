/*
 * Squares a number; the guard makes a second inclusion add nothing.
 */
#ifndef GUARDED_H
#define GUARDED_H
static inline int guarded_square(int v)
{
  int unused_here;
  return v * v;
}
#endif
