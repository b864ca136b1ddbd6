/* A .c file included by another, from a subdirectory: its "near.h" is its own neighbour. */
#if __has_include("near.h")
#include "near.h"
#else
#define NEAR_VALUE 0
#endif
static const char *impl_file(void) { return __FILE__; }
static int impl_line(void) { return __LINE__; }
static int impl_near(void) { return NEAR_VALUE; }
