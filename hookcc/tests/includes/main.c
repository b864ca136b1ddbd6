/*
 * Includes headers in many different ways and prints what each contributed, so a wrong inclusion
 * shows in the output. The same scan body becomes three functions because SCALE and PREFIX are
 * redefined before each inclusion.
 */
#include <stdio.h>
#include <dup.h>
#define SINGLE_IMPLEMENTATION
#include "single.h"
#include "helpers.h"
#include "inc/helpers.h"
#include "helpers.h"
#include "guarded.h"
#include "guarded.h"
#include "next.h"
#include "sub/impl.c"
/* Expanded before levels.h is read, so levels_counter() returns exactly one more. */
static int first_count = __COUNTER__;
#include "levels.h"
#include "variant.h"
#include "gen.h"

#define SCALE 1
#define PREFIX(x) normal_##x
#include "tokimpl.h"
#undef PREFIX
#undef SCALE
#define SCALE 2
#define PREFIX(x) little_##x
#include "tokimpl.h"
#undef PREFIX
#undef SCALE
#define SCALE 3
#define PREFIX(x) big_##x
#include "tokimpl.h"

int second(int v);
int second_variant(void);

int main(void)
{
  int i, sum = 0;
  int unused_in_main;
  /* Adds 0, 10 and 15, the last clamped from 20, so sum is 25. */
  for (i = 0; i < 3; ++i) sum += clamp(i * 10, 0, 15);
  printf("%s %d %d %d\n", GREETING, single_twice(3), sum, guarded_square(4));
  printf("%s %d %d %d\n", impl_file(), impl_line(), impl_near(), next_outer());
  printf("%d %d %d %d\n", normal_scan(1), little_scan(1), big_scan(1), big_scan(2));
  printf("%d %d\n", dup_helper(1), second(5));
  printf("%d %d %d\n", variant_value(), second_variant(), generated());
  printf("%s %d %d %d %d\n", levels_base(), levels_depth(), levels_counter(), levels_direct(),
         first_count);
  printf("%d %d\n", levels_line(), levels_renumbered());
  return 0;
}
