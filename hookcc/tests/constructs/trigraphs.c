/* Bodies written with trigraphs, read as the compiler reads them: -std=c11 and
   -trigraphs read them, -std=gnu11 alone does not. */
#include <stdio.h>
#if '??-' == '~'
#define READS_TRIGRAPHS 1
#else
#define READS_TRIGRAPHS 0
#endif
// Where trigraphs are read, the next line belongs to this comment ??/
static int spliced_away(void) { return 1; }
#if READS_TRIGRAPHS
static int braced(int x) ??< if (x) ??< return x; ??> return -1; ??>
??=define TWICE(x) (2 * (x))
static int table(int i) ??< static const int t??(??) = ??< 1, 2 ??>; return t??(i??); ??>
#else
static int braced(int x) { return x ? x : -1; }
#define TWICE(x) (2 * (x))
static int table(int i) { return i + 1; }
#endif
static const char *word(void) { return "what??!"; }
int main(void)
{
#if READS_TRIGRAPHS
  int s = 0;
#else
  int s = spliced_away();
#endif
  printf("%d %d %d %s\n", braced(3), TWICE(table(1)), s, word());
  return 0;
}
