/* Helpers in a header found on the -I path; one of them only with -DWITH_EXTRA. */
static inline int twice_of(int v) { return 2 * v; }
#ifdef WITH_EXTRA
static inline int thrice_of(int v) { return 3 * v; }
#endif
