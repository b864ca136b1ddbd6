/*
 * A linear congruential generator that draws from its state's high bits; bound must not be zero.
 */
#include "workload.h"

void rng_seed(struct rng *r, unsigned long seed)
{
  r->state = seed * 6364136223846793005UL + 1442695040888963407UL;
}

unsigned rng_next(struct rng *r, unsigned bound)
{
  r->state = r->state * 6364136223846793005UL + 1442695040888963407UL;
  return (unsigned)(r->state >> 33) % bound;
}
