/*
 * Builds next_outer() on the following next.h in the search path.
 */
#include_next <next.h>
static inline int next_outer(void) { return next_inner() + 1; }
