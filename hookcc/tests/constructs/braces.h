/* Macros with braces and a return, in a header. */
#define LOOP(i, n) for (i = 0; i < (n); i++)
#define RETURN_IF_NEGATIVE(n) { if ((n) < 0) { return -1; } }
