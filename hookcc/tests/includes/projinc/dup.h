/* The same helper under -isystem and under -I: only the project's is instrumented. */
static inline int dup_helper(int v) { return v + 100; }
