/*
 * Uses the shared headers in another translation unit, through external functions.
 */
#include "dup.h"
#include "helpers.h"
#include "variant.h"
int second(int v);
int second(int v) { return clamp(v, 0, 3) + dup_helper(v) + dup_helper(0); }
int second_variant(void);
int second_variant(void) { return variant_value(); }
