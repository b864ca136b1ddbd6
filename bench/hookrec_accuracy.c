/* The accuracy benchmark's program: a split of work known by construction. heavy, medium
 * and light do 60, 30 and 10 units of every 100; each does half of its share in many
 * short calls and half in one long call. main does nothing but call them. A unit is a
 * fixed number of steps of the same arithmetic, so a function's share of the running time
 * is its share of the units. Prints a checksum that every build must agree on. */
#include <stdio.h>

#define STEPS_PER_UNIT 20
#define SHORT_UNITS 50 /* one short call: 50 units, about two microseconds */
#define ROUNDS 30000   /* each round: 6, 3 and 1 short calls of heavy, medium, light */

/* The work itself, written in place so that it adds no call of its own (and no braces,
 * which the instrumenter would take for a function body). */
#define WORK(units, v, n)                                                                \
  for (n = (unsigned long)(units)*STEPS_PER_UNIT; n > 0; n--)                            \
  v = v * 6364136223846793005ul + 1442695040888963407ul, v ^= v >> 29

static unsigned long heavy(unsigned long units, unsigned long v)
{
  unsigned long n;
  WORK(units, v, n);
  return v;
}

static unsigned long medium(unsigned long units, unsigned long v)
{
  unsigned long n;
  WORK(units, v, n);
  return v;
}

static unsigned long light(unsigned long units, unsigned long v)
{
  unsigned long n;
  WORK(units, v, n);
  return v;
}

int main(void)
{
  unsigned long v = 1;
  long r;
  int i;
  for (r = 0; r < ROUNDS; r++) {
    for (i = 0; i < 6; i++)
      v = heavy(SHORT_UNITS, v);
    for (i = 0; i < 3; i++)
      v = medium(SHORT_UNITS, v);
    v = light(SHORT_UNITS, v);
  }
  /* One long call each, as much work again as its short calls did. */
  v = heavy(6ul * SHORT_UNITS * ROUNDS, v);
  v = medium(3ul * SHORT_UNITS * ROUNDS, v);
  v = light(1ul * SHORT_UNITS * ROUNDS, v);
  printf("checksum %lu\n", v);
  return 0;
}
