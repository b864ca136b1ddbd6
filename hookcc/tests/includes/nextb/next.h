/* Supplies the innermost value, from which next_outer() makes 2. */
static inline int next_inner(void) { return 1; }
