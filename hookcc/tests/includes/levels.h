/* What the preprocessor knows of the inclusion itself, in code and in conditions. */
static const char *levels_base(void) { return __BASE_FILE__; }
static int levels_depth(void) { return __INCLUDE_LEVEL__; }
static int levels_counter(void) { return __COUNTER__; }
#if __INCLUDE_LEVEL__ == 1
static int levels_direct(void) { return 1; }
#else
static int levels_direct(void) { return 0; }
#endif
/* Line numbers in conditions, before and after a #line of the header's own: the branches
   the plain compile takes. */
#if __LINE__ == 12
static int levels_line(void) { return __LINE__; }
#else
static int levels_line(void) { return 0; }
#endif
#line 200
#ifdef LEVELS_NOT_DEFINED
#endif
#if __LINE__ == 202
static int levels_renumbered(void) { return __LINE__; }
#else
static int levels_renumbered(void) { return 0; }
#endif
