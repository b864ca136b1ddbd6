/* Makes impl_near() return 7 instead of the fallback 0. */
#define NEAR_VALUE 7
