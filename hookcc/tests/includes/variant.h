/* Included by both sources, under another -D in each. */
#ifndef VARIANT
#define VARIANT 1
#endif
static int variant_value(void) { return VARIANT; }
