/*
 * Counts the values whose magnitude is prime, by trial division with odd divisors, so -7 counts
 * and repeats count again.
 */
#include "workload.h"

static int is_prime(long n)
{
  long d;
  if (n < 2)
    return 0;
  if (n % 2 == 0)
    return n == 2;
  for (d = 3; d * d <= n; d += 2)
    if (n % d == 0)
      return 0;
  return 1;
}

size_t count_primes(const long *values, size_t n)
{
  size_t i, count = 0;
  for (i = 0; i < n; i++)
    count += is_prime(values[i] < 0 ? -values[i] : values[i]) ? 1 : 0;
  return count;
}
