#!/bin/sh
# End-to-end tests of what hookcc records: nesting, exits and names, and hookcc in chains
# with other compiler wrappers. Usage as e2e.sh: CASE BUILD_DIR SOURCE_DIR CC CMAKE
# GENERATOR [SANITIZE_FLAGS]
set -eu
. "$(dirname "$0")/e2e_setup.sh"

# The call tree of the trace in $1 as "caller/.../callee calls" lines, sorted.
paths() {
  "$hookreport" --check "$1" >/dev/null || fail "hookreport --check $1"
  "$hookreport" --tree "$1" | awk '
    /^ *[0-9]+ +[0-9]+ +[0-9]+  / {
      line = $0; sub(/^ *[0-9]+ +[0-9]+ +[0-9]+  /, "", line)
      d = (match(line, /[^ ]/) - 1) / 2; stack[d] = $4; p = stack[0]
      for (i = 1; i <= d; i++) p = p "/" stack[i]
      print p, $3
    }' | sort
}

# "depth name calls" per level of the tree in $1, summed over the paths.
levels() {
  paths "$1" | awk '{ n = split($1, a, "/"); sum[n " " a[n]] += $2 }
                    END { for (k in sum) print k, sum[k] }' | sort -n
}

run() {  # run DIR PROGRAM ARGS...: runs the program in a fresh directory
  d=$1; shift; mkdir "$d"; (cd "$d" && "$@" >out.txt)
}

case $case_name in
nesting)
  # Recursive programs: every call in a return expression nests under its caller. The
  # programs count their own calls per level and print them as "depth name calls". Each
  # repeats its work for 100 ms of processor time, so that the clock's milliseconds show
  # where the time went (the traces, tens of MB, are removed once judged).
  cat > fib.c <<'C'
#include <stdio.h>
#include <time.h>
static long counts[64];
static int fib(int n, int depth)
{
  counts[depth]++;
  if (n < 2)return n;
  return fib(n - 1, depth + 1) + fib(n - 2, depth + 1);
}
int main(void)
{
  int d, ok = 1;
  const clock_t start = clock();
  do ok &= fib(16, 2) == 987; while (clock() - start < CLOCKS_PER_SEC / 10);
  for (d = 2; d < 64 && counts[d]; d++) printf("%d fib %ld\n", d, counts[d]);
  return ok ? 0 : 1;
}
C
  cat > calc.c <<'C'
#include <stdio.h>
#include <time.h>
struct cursor { const char *p; int depth; };
static long counts[4][64];
static const char *names[4] = {"evaluate", "parse_expr", "parse_term", "parse_factor"};
#define count(which, depth) (counts[which][depth]++)
#define E1 "1+2*(3+4*(5+6))*7+((8))"
#define E4 E1 "+" E1 "+" E1 "+" E1
#define E16 E4 "+" E4 "+" E4 "+" E4
static int parse_expr(struct cursor *c);
static int parse_factor(struct cursor *c)
{
  int v = 0, d = c->depth;
  count(3, d);
  if (*c->p == '(') {
    c->p++; c->depth = d + 1;
    v = parse_expr(c);
    c->p++; c->depth = d;
    return v;
  }
  while (*c->p >= '0' && *c->p <= '9') v = v * 10 + (*c->p++ - '0');
  return v;
}
static int parse_term(struct cursor *c)
{
  int d = c->depth, v;
  count(2, d);
  c->depth = d + 1;
  v = parse_factor(c);
  while (*c->p == '*') { c->p++; v *= parse_factor(c); }
  c->depth = d;
  return v;
}
static int parse_expr(struct cursor *c)
{
  int d = c->depth, v;
  count(1, d);
  c->depth = d + 1;
  v = parse_term(c);
  while (*c->p == '+') { c->p++; v += parse_term(c); }
  c->depth = d;
  return v;
}
static int evaluate(const char *text, int depth)
{
  struct cursor c;
  count(0, depth);
  c.p = text; c.depth = depth + 1;
  return parse_expr(&c);
}
int main(void)
{
  int i, d, ok = 1;
  const clock_t start = clock();
  do
    for (i = 0; i < 10; i++) ok &= evaluate(E16, 2) == 16 * 667;
  while (clock() - start < CLOCKS_PER_SEC / 10);
  for (i = 0; i < 4; i++)
    for (d = 0; d < 64; d++)
      if (counts[i][d]) printf("%d %s %ld\n", d, names[i], counts[i][d]);
  return ok ? 0 : 1;
}
C
  for p in fib calc; do
    "$hookcc" "$cc" $san -O2 -Wall -Wextra -Werror $p.c -o $p 2>$p.err || { cat $p.err; fail "build $p"; }
    [ -s $p.err ] && fail "$p: $(cat $p.err)"
    run r_$p ../$p
    levels r_$p >$p.levels
    { echo "1 main 1"; sort -n r_$p/out.txt; } | sort -n >$p.want
    cmp $p.levels $p.want || fail "$p: levels $(cat $p.levels) want $(cat $p.want)"
    # Time follows the nesting: a caller's total time holds that of each function it calls,
    # whatever the machine was doing meanwhile. calc's evaluate returns parse_expr's value:
    # with the exit recorded before the return value, evaluate's total is next to nothing
    # and parse_expr's is most of the run.
    [ $p = calc ] && chain="main evaluate parse_expr parse_term parse_factor" || chain="main fib"
    "$hookreport" --flat r_$p | awk -v chain="$chain" '
      NF >= 7 && $1 ~ /^[0-9]+[.][0-9][0-9]$/ { total[$NF] = $3 }
      END { n = split(chain, f, " ")
            if (!(f[1] in total) || total[f[1]] < 50) exit 1
            for (i = 2; i <= n; i++) if (!(f[i] in total) || total[f[i]] > total[f[i - 1]]) exit 1 }' ||
      fail "$p: totals do not nest as $chain: $("$hookreport" --flat r_$p)"
    rm -r r_$p
  done
  no_leftovers
  ;;

exits)
  # Every way out of a body records exactly one exit, after the return value: the callee
  # in each return expression (leaf) nests under the function that returns it.
  cat > exits.c <<'C'
struct pair { int a, b; };
static int leaf(int x) { return x; }
static int semi_return(int x) { int y = x;return leaf(y); }
static int paren_return(int x) { if (x > 0)return leaf(x); return 0; }
static int case_return(int x) { switch (x) { case 1:return leaf(1); default: break; } return 2; }
static int comment_return(int x) { x++;/* why */return leaf(x); }
static int nested_return(int x)
{
  int i;
  for (i = 0; i < 10; i++) {
    while (i == x) {
      if (i >= 0) { return leaf(i); }
    }
  }
  return -1;
}
static void void_return(int x) { if (x) { leaf(x); return; } leaf(0); }
static void falls_off(int x) { leaf(x); }
static struct pair pair_return(int x) { struct pair p; p.a = x; p.b = x; return p; }
static struct pair pair_call(int x) { return pair_return(leaf(x)); }
static int value_return(int x) { return x + 1; }
#define FAIL_IF(c) if (c) return leaf(-1)
static int macro_return(int x) { FAIL_IF(x > 0); return 0; }
int main(void)
{
  int i, s = 0;
  for (i = 0; i < 3; i++) {
    s += semi_return(1) + paren_return(1) + case_return(1) + comment_return(1);
    s += nested_return(1) + value_return(1) + macro_return(1);
    void_return(1);
    falls_off(1);
    s += pair_call(1).b;
  }
  return s == 3 * 8 ? 0 : 1;
}
C
  want='main 1
main/case_return 3
main/case_return/leaf 3
main/comment_return 3
main/comment_return/leaf 3
main/falls_off 3
main/falls_off/leaf 3
main/macro_return 3
main/macro_return/leaf 3
main/nested_return 3
main/nested_return/leaf 3
main/pair_call 3
main/pair_call/leaf 3
main/pair_call/pair_return 3
main/paren_return 3
main/paren_return/leaf 3
main/semi_return 3
main/semi_return/leaf 3
main/value_return 3
main/void_return 3
main/void_return/leaf 3'
  # The program's exit status says it computed what the plain build computes.
  # Under a sanitizer the programs must load the runtime the recorder was built with: only
  # the tree's own compiler then.
  compilers="$cc gcc clang"
  [ -n "$san" ] && compilers=$cc
  # The warnings a strict C89 library builds with: the text hookcc adds passes
  # them too. Those of clang's alone are added where the compiler takes them.
  strict="-std=c89 -pedantic -Wshadow -Wundef -Wconversion -Wc++-compat -Wcast-qual
    -Wwrite-strings -Wstrict-prototypes -Wmissing-prototypes -Wunused-macros
    -Wunused-function -Wswitch-default -Wswitch-enum -Wredundant-decls -Winit-self"
  n=0
  for c in $compilers; do
    command -v "$c" >/dev/null || continue
    own=
    for w in -Wused-but-marked-unused -Wcomma -Wmissing-variable-declarations; do
      "$c" -Werror $w -x c -c /dev/null -o /dev/null 2>/dev/null && own="$own $w"
    done
    for std in "-std=c89 -pedantic" "-std=c99 -pedantic" "-std=gnu11" "$strict$own"; do
      n=$((n + 1)) tag=$(basename "$c")_$n
      "$hookcc" "$c" $san $std -Wall -Wextra -Werror -Wunused-variable exits.c -o e_$tag \
        2>$tag.err || { cat $tag.err; fail "build with $c $std"; }
      [ -s $tag.err ] && fail "$c $std: $(cat $tag.err)"
      run r_$tag ../e_$tag
      [ "$(paths r_$tag)" = "$want" ] || fail "$c $std: $(paths r_$tag)"
    done
  done
  # A compiler without the cleanup attribute (here gcc told it is none) keeps hookgen's
  # form: the exit before the return value, so each leaf of a return expression is its
  # caller's sibling; a function whose return comes from a macro is left plain.
  if [ -z "$san" ] && command -v gcc >/dev/null; then
    printf '%s\n' 'main 1' 'main/case_return 3' 'main/comment_return 3' 'main/falls_off 3' \
      'main/falls_off/leaf 3' 'main/leaf 21' 'main/nested_return 3' 'main/pair_call 3' \
      'main/pair_return 3' 'main/paren_return 3' 'main/semi_return 3' 'main/value_return 3' \
      'main/void_return 3' 'main/void_return/leaf 3' | sort >plainform.want
    for std in c89 c99; do
      "$hookcc" gcc -U__GNUC__ -std=$std -pedantic -Wall -Wextra -Werror -Wunused-variable \
        exits.c -o e_plain_$std 2>plain_$std.err || { cat plain_$std.err; fail "build without the attribute, $std"; }
      [ "$(cat plain_$std.err)" = 'hookcc: warning: exits.c:23: macro_return: built without instrumentation (a macro that returns from it)' ] ||
        fail "without the attribute, $std: $(cat plain_$std.err)"
      run r_plain_$std ../e_plain_$std
      paths r_plain_$std >plain_$std.got
      cmp plain_$std.got plainform.want || fail "without the attribute, $std: $(cat plain_$std.got)"
    done
  fi
  # A call that must stay a tail call cannot be followed by the exit: that function alone
  # stays plain, with a warning that names it.
  if command -v clang >/dev/null && { [ -z "$san" ] || [ "$(basename "$cc")" = clang ]; }; then
    cat > tail.c <<'C'
static int g(int x) { return x + 1; }
static int f(int x) { __attribute__((musttail)) return g(x); }
int main(void) { return f(-1); }
C
    "$hookcc" clang $san -O2 tail.c -o tail 2>tail.err || { cat tail.err; fail "build tail.c"; }
    grep -qx 'hookcc: warning: tail.c:2: f: built without instrumentation (a musttail return, which must stay a tail call)' tail.err ||
      fail "tail.c: $(cat tail.err)"
    run r_tail ../tail
    [ "$(paths r_tail)" = "$(printf 'main 1\nmain/g 1')" ] || fail "tail.c: $(paths r_tail)"
  fi
  no_leftovers
  ;;

names)
  # The name recorded is the function's own identifier, whatever its head (a macro group
  # before it, a pointer result, attributes, a function returning a function pointer, an
  # old-style definition); a long one gets a short form that keeps it distinct: the first
  # 24 bytes, '~', and 6 hex digits of its 32-bit FNV-1a.
  n31=abcdefghijklmnopqrstuvwxyz_1234
  n32=abcdefghijklmnopqrstuvwxyz_12345
  n60=name_of_sixty_bytes_name_of_sixty_bytes_name_of_sixty_bytes
  la=print_number_should_print_negative_integers
  lb=print_number_should_print_negative_reals
  cat > names.c <<C
#define D(t) t
#define EXPORT(t) t
#define ATTR __attribute__((unused))
D(int) foo(void) { return 1; }
EXPORT(void) lib_free(void *p) { (void)p; }
static char text[] = "x";
char *word(void) { return text; }
static int twice(int x) { return 2 * x; }
__attribute__((noinline)) static int before(int x) { return x; }
static int after(int x) ATTR;
static int after(int x) { return x; }
static int inc(int x) { return x + 1; }
int (*pick(int k))(int) { (void)k; return inc; }
int add(a, b)
int a;
int b;
{ return a + b; }
int $n31(void) { return 31; }
int $n32(void) { return 32; }
int $n60(void) { return 60; }
int $la(void) { return 1; }
int $lb(void) { return 2; }
int main(void)
{
  foo(); lib_free(0); word(); twice(1); before(1); after(1); pick(1)(1); add(1, 2);
  $n31(); $n32(); $n60(); $la(); $lb();
  return 0;
}
C
  # An independent FNV-1a, to compute the short forms.
  cat > fnv.c <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv)
{
  unsigned long h = 2166136261ul;
  size_t i;
  for (i = 0; i < strlen(argv[1]); i++) h = ((h ^ (unsigned char)argv[1][i]) * 16777619ul) & 0xfffffffful;
  if (strlen(argv[1]) <= 31) printf("%s\n", argv[1]);
  else printf("%.24s~%06lx\n", argv[1], h & 0xfffffful);
  return argc - 2;
}
C
  $cc fnv.c -o fnv
  "$hookcc" "$cc" $san -Wall -Wextra -Werror names.c -o names 2>names.err ||
    { cat names.err; fail "build names.c"; }
  [ -s names.err ] && fail "$(cat names.err)"
  run r ../names
  "$hookreport" --check r >/dev/null || fail "--check"
  "$hookreport" --flat r | awk '$NF == "name" {on = 1; next} on && $NF != "total" && NF >= 7 {print $NF}' | sort >got
  { for n in main foo lib_free word twice before after inc pick add $n31 $n32 $n60 $la $lb; do
      ./fnv $n; done; } | sort >want
  cmp got want || fail "names: $(cat got) want $(cat want)"
  [ "$(./fnv $la)" != "$(./fnv $lb)" ] || fail "the long names merged"
  no_leftovers
  ;;

chains)
  # hookcc in front of ccache and distcc, and ccache in front of hookcc.
  cp "$src"/examples/*.c "$src"/examples/*.h .
  objs="main.o worker.o expr.o sort.o primes.o rng.o"
  build_all() {  # build_all LAUNCHER...: compiles every source, checks it is instrumented
    rm -f *.o
    for f in main worker expr sort primes rng; do
      "$@" $san -O1 -Wall -c $f.c -o $f.o 2>>build.err || { cat build.err; fail "$* $f.c"; }
      nm $f.o | grep -q ' U DbxEnterFunc' || fail "$* $f.c: not instrumented"
    done
    [ -s build.err ] && fail "$*: $(cat build.err)"
    "$@" $san $objs -o batch -lpthread 2>>build.err || { cat build.err; fail "link"; }
  }
  # A stand-in for distcc: like the real one, it takes an option in first place as its own.
  mkdir bin
  cat > bin/distcc <<'W'
#!/bin/sh
case $1 in -*) echo "distcc: unknown option $1" >&2; exit 1 ;; esac
exec "$@"
W
  chmod +x bin/distcc
  build_all "$hookcc" bin/distcc "$cc"
  mkdir r1 && (cd r1 && ../batch 4 1 >/dev/null) && "$hookreport" --check r1 >/dev/null
  if command -v ccache >/dev/null; then
    export CCACHE_DIR="$work/ccache" CCACHE_NOHASHDIR=
    hits() {  # the cache hits and misses since the last zeroing
      ccache --print-stats | awk '$1 ~ /cache_hit$/ {h += $2} $1 == "cache_miss" {m += $2}
                                  END {print h + 0, m + 0}'
    }
    build_all "$hookcc" ccache "$cc"
    ccache -z >/dev/null
    build_all "$hookcc" ccache "$cc"  # a rebuild after a clean
    [ "$(hits)" = "6 0" ] || fail "hookcc ccache cc: hits and misses $(hits)"
    # ccache first: hookcc's settings reach its hash through --fingerprint. ccache takes
    # an existing path after its compiler for a second input file: the compiler by name.
    export CCACHE_COMPILERCHECK='%compiler% --fingerprint'
    name=$(basename "$cc")
    command -v "$name" >/dev/null || name=cc
    build_all ccache "$hookcc" "$name"
    ccache -z >/dev/null
    build_all ccache "$hookcc" "$name"
    [ "$(hits)" = "6 0" ] || fail "ccache hookcc cc: hits and misses $(hits)"
    ccache -z >/dev/null
    HOOKCC_EXCLUDE=nothing.c build_all ccache "$hookcc" "$name"
    [ "$(hits)" = "0 6" ] || fail "a new setting was a cache hit: $(hits)"
    mkdir r2 && (cd r2 && ../batch 4 1 >/dev/null) && "$hookreport" --check r2 >/dev/null
  fi
  no_leftovers
  ;;

mixed)
  # A CMake target with C and C++ sources, linked by the C++ compiler.
  command -v c++ >/dev/null || { echo "ok $case_name (no C++ compiler)"; exit 0; }
  mkdir proj
  cat > proj/lib.c <<'C'
int square(int x) { return x * x; }
int sum_squares(int n) { int s = 0; while (n > 0) s += square(n--); return s; }
C
  cat > proj/main.cpp <<'C'
#include <cstdio>
extern "C" int sum_squares(int n);
int main() { std::printf("%d\n", sum_squares(3)); return 0; }
C
  cat > proj/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.21)
project(mixed C CXX)
add_executable(mixed main.cpp lib.c)
CM
  "$cmake" -S proj -B out -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DCMAKE_C_COMPILER_LAUNCHER="$hookcc" -DCMAKE_C_LINKER_LAUNCHER="$hookcc" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$hookcc" -DCMAKE_CXX_LINKER_LAUNCHER="$hookcc" >/dev/null
  "$cmake" --build out >build.log 2>&1 || { cat build.log; fail "cmake build"; }
  grep -q '^hookcc:' build.log && fail "hookcc printed something: $(cat build.log)"
  run r ../out/mixed
  [ "$(cat r/out.txt)" = 14 ] || fail "output $(cat r/out.txt)"
  [ "$(paths r)" = "$(printf 'sum_squares 1\nsum_squares/square 3')" ] || fail "$(paths r)"
  no_leftovers
  ;;

filter)
  # HOOKCC_FILTER leaves functions out by their recorded names: each one left out is built
  # plain and is absent from the trace, its time counts in its caller's, every other
  # function's calls are exact and the program prints what the plain build prints.
  mkdir proj
  cat > proj/helpers.h <<'C'
static inline int clamp(int x) { return x < 0 ? 0 : x; }
static inline int twice(int x) { return 2 * x; }
C
  cat > proj/calc.c <<'C'
#include <time.h>
#include "helpers.h"
int helper_keep(int x);
static int tiny(int x) { return x + 1; }
static int spin(void)
{
  const clock_t start = clock();
  long n = 0;
  while (clock() - start < CLOCKS_PER_SEC / 10) n++;
  return n > 0;
}
int work(int k)
{
  int i, s = 0;
  for (i = 0; i < k; i++) s += tiny(i) + helper_keep(i);
  return twice(clamp(s)) / 2 + spin();
}
C
  cat > proj/util.c <<'C'
static int tiny(int x) { return 2 * x; }
int helper_drop(int x) { return tiny(x); }
int helper_keep(int x) { return helper_drop(x) - x; }
C
  cat > proj/main.c <<'C'
#include <stdio.h>
int work(int k);
int main(void) { printf("%d\n", work(10)); return 0; }
C
  cat > proj/Makefile <<'MK'
prog: main.o calc.o util.o
	$(CC) $(CFLAGS) main.o calc.o util.o -o prog
%.o: %.c
	$(CC) $(CFLAGS) -c $< -o $@
MK
  # Rules as a user writes them: comments, blanks, the last match decides, a rule covers
  # the static tiny of both files.
  printf '%s\n' '# the helpers are too short to record' '' \
    '  exclude   helper_*   # all of them ...' 'include helper_keep  # ... but this one' \
    'exclude tiny' 'exclude spin#its time goes to work' 'exclude clamp  # in a header' \
    >proj/prof.filter
  # A relative name is read from the directory the compile runs in (make -C).
  HOOKCC_FILTER=prof.filter HOOKCC_VERBOSE=1 make -C proj CC="$hookcc $cc" CFLAGS="-O2 $san" \
    >build.log 2>&1 || { cat build.log; fail "make"; }
  grep '^hookcc:' build.log >said
  printf '%s\n' 'hookcc: main.c: 1 of 1 functions instrumented; 0 left out by the filter' \
    'hookcc: calc.c: 2 of 5 functions instrumented (1 in included files: helpers.h 1); 3 left out by the filter' \
    'hookcc: util.c: 1 of 3 functions instrumented; 2 left out by the filter' >said.want
  cmp said said.want || fail "verbose lines: $(cat said)"
  run r ../proj/prog
  (cd proj && $cc -O2 $san main.c calc.c util.c -o plain && ./plain >../plain.out)
  cmp r/out.txt plain.out || fail "output $(cat r/out.txt), plainly $(cat plain.out)"
  [ "$(paths r)" = "$(printf 'main 1\nmain/work 1\nmain/work/helper_keep 10\nmain/work/twice 1')" ] ||
    fail "calls: $(paths r)"
  # spin's 100 ms are work's own time: work's self time is nearly its total.
  "$hookreport" --flat r | awk '$NF == "work" { exit !($3 >= 50 && $2 >= 0.9 * $3) }' ||
    fail "work's self time: $("$hookreport" --flat r)"
  # A file whose every function is left out is compiled as it is: the plain object.
  printf 'exclude *\n' >all.filter
  HOOKCC_FILTER=$work/all.filter "$hookcc" "$cc" -O2 -c proj/util.c -o util_all.o
  $cc -O2 -c proj/util.c -o util_plain.o
  cmp util_all.o util_plain.o || fail "a file filtered whole is not the plain object"
  # The filter's rules are part of the fingerprint; its comments are not.
  HOOKCC_FILTER=$work/all.filter "$hookcc" --fingerprint >fp1
  printf '# everything\nexclude *  # all\n' >all.filter
  HOOKCC_FILTER=$work/all.filter "$hookcc" --fingerprint >fp2
  printf 'exclude *\ninclude main\n' >all.filter
  HOOKCC_FILTER=$work/all.filter "$hookcc" --fingerprint >fp3
  grep -qx 'filter-rule exclude \*' fp1 || fail "fingerprint: $(cat fp1)"
  cmp -s fp1 fp2 || fail "a comment changed the fingerprint"
  cmp -s fp1 fp3 && fail "a new rule left the fingerprint as it was"
  # A filter that cannot be used stops every compile of a C source with one line and
  # status 2, before anything is built; commands that compile no C source are not stopped.
  printf 'exclude tiny\n\n# fine\nexlude spin\n' >bad.filter
  printf 'exclude\n' >empty_glob.filter
  printf 'exclude a b\n' >two_globs.filter
  mkdir unreadable.filter
  while IFS='|' read -r filter args status line; do
    [ -n "$filter" ] || continue
    rm -f out.o out.i prog_out
    set +e
    # shellcheck disable=SC2086
    HOOKCC_FILTER=$filter "$hookcc" "$cc" $args >/dev/null 2>got.err; st=$?
    set -e
    [ "$st" = "$status" ] || fail "$filter $args: status $st: $(cat got.err)"
    [ "$(cat got.err)" = "$line" ] || fail "$filter $args: said $(cat got.err)"
    [ "$status" = 2 ] && { [ -e out.o ] || [ -e prog_out ]; } && fail "$filter $args: built"
  done <<TABLE
bad.filter|-c proj/main.c -o out.o|2|hookcc: bad.filter:4: expected 'include GLOB' or 'exclude GLOB'
empty_glob.filter|-c proj/main.c -o out.o|2|hookcc: empty_glob.filter:1: expected 'include GLOB' or 'exclude GLOB'
two_globs.filter|-c proj/main.c -o out.o|2|hookcc: two_globs.filter:1: expected 'include GLOB' or 'exclude GLOB'
missing.filter|-c proj/main.c -o out.o|2|hookcc: missing.filter: No such file or directory
unreadable.filter|-c proj/main.c -o out.o|2|hookcc: unreadable.filter: Is a directory
bad.filter|proj/main.c proj/calc.c proj/util.c -o prog_out|2|hookcc: bad.filter:4: expected 'include GLOB' or 'exclude GLOB'
bad.filter|-x c /dev/null -c -o out.o|2|hookcc: bad.filter:4: expected 'include GLOB' or 'exclude GLOB'
bad.filter|-E proj/main.c -o out.i|0|
bad.filter|--version|0|
bad.filter|$san proj/main.o proj/calc.o proj/util.o -o prog_out|0|
TABLE
  no_leftovers
  ;;

messages)
  printf 'int main(void) { return 0; }\n' > hello.c
  set +e
  "$hookcc" hello.c 2>m1.err; s1=$?
  "$hookcc" gcc-12x -c hello.c 2>m2.err; s2=$?
  "$hookcc" ccache gcc-12x -c hello.c 2>m3.err; s3=$?
  set -e
  [ $s1 = 127 ] && [ "$(cat m1.err)" = "hookcc: hello.c: not a compiler (usage: hookcc COMPILER ARGS...)" ] ||
    fail "hookcc hello.c: $s1 $(cat m1.err)"
  [ $s2 = 127 ] && [ "$(cat m2.err)" = "hookcc: gcc-12x: compiler not found" ] ||
    fail "hookcc gcc-12x: $s2 $(cat m2.err)"
  [ $s3 = 127 ] && [ "$(cat m3.err)" = "hookcc: gcc-12x: compiler not found" ] ||
    fail "hookcc ccache gcc-12x: $s3 $(cat m3.err)"
  # Commands and what hookcc says to them: the exact lines on standard error and the
  # status. hookcc is silent on success unless HOOKCC_VERBOSE is set.
  cxx=$(command -v c++ || command -v g++ || command -v clang++ || true)
  while IFS='|' read -r env args status lines; do
    [ -n "$args" ] || continue
    case $args in *CXX*) [ -n "$cxx" ] || continue ;; esac
    args=$(echo "$args" | sed "s|CXX|$cxx|")
    set +e
    # shellcheck disable=SC2086
    env $env "$hookcc" $args <hello.c >/dev/null 2>got.err; st=$?
    set -e
    want=$(printf '%b' "$lines" | sed "s|CXX|$(basename "${cxx:-c++}")|")
    [ "$st" = "$status" ] || fail "$env hookcc $args: status $st: $(cat got.err)"
    [ "$(cat got.err)" = "$want" ] || fail "$env hookcc $args: said $(cat got.err), not $want"
  done <<TABLE
-|-O2 -c hello.c|2|hookcc: -O2: hookcc goes in front of the compiler: CC="hookcc cc"
-|-c hello.c|2|hookcc: -c: hookcc goes in front of the compiler: CC="hookcc cc"
-|--no-such-option|2|hookcc: --no-such-option: hookcc goes in front of the compiler: CC="hookcc cc"
-|CXX -c hello.c -o h.o|0|
HOOKCC_VERBOSE=1|CXX -c hello.c -o h.o|0|hookcc: hello.c: built without instrumentation (CXX compiles it as C++)
HOOKCC_VERBOSE=1|CXX hello.c -o h|0|hookcc: hello.c: built without instrumentation (CXX compiles it as C++)
HOOKCC_VERBOSE=1|CXX -c -x c hello.c -o h.o|0|hookcc: hello.c: 1 of 1 functions instrumented
HOOKCC_VERBOSE=1|$cc -c hello.c -o h.o|0|hookcc: hello.c: 1 of 1 functions instrumented
HOOKCC_VERBOSE=1|$cc -x c -c - -o h.o|0|hookcc: <stdin>: built without instrumentation (read from standard input)
HOOKCC_VERBOSE=1|$cc -x c - -o h|0|hookcc: <stdin>: built without instrumentation (read from standard input)
-|$cc -x c -c - -o h.o|0|
HOOKCC_VERBOSE=1|$cc -x c -E -|0|
TABLE
  "$hookcc" --fingerprint >f1
  HOOKCC_EXCLUDE='*.c' "$hookcc" --fingerprint >f2
  grep -q '^hookcc [0-9]' f1 || fail "fingerprint: $(cat f1)"
  cmp -s f1 f2 && fail "the fingerprint does not show HOOKCC_EXCLUDE"
  no_leftovers
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok $case_name"
