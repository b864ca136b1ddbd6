/*
 * Sorts an array of longs in place, in ascending order, by recursive quicksort around a middle
 * pivot.
 */
#include "workload.h"

static void swap(long *a, long *b)
{
  long t = *a;
  *a = *b;
  *b = t;
}

static size_t partition(long *v, size_t n)
{
  /* The lower middle keeps the returned split below n - 1, so both recursive calls shrink. */
  long pivot = v[(n - 1) / 2];
  size_t i = 0, j = n - 1;
  for (;;) {
    while (v[i] < pivot)
      i++;
    while (v[j] > pivot)
      j--;
    if (i >= j)
      return j;
    swap(&v[i], &v[j]);
    i++;
    j--;
  }
}

static void quicksort(long *v, size_t n)
{
  size_t split;
  if (n < 2)
    return;
  split = partition(v, n);
  quicksort(v, split + 1);
  quicksort(v + split + 1, n - split - 1);
}

void sort_values(long *values, size_t n)
{
  quicksort(values, n);
}
