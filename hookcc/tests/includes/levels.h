/* What the preprocessor knows of the inclusion itself, in code and in conditions. */
static const char *levels_base(void) { return __BASE_FILE__; }
static int levels_depth(void) { return __INCLUDE_LEVEL__; }
static int levels_counter(void) { return __COUNTER__; }
#if __INCLUDE_LEVEL__ == 1
static int levels_direct(void) { return 1; }
#else
static int levels_direct(void) { return 0; }
#endif
