#!/bin/sh
# End-to-end tests of hookcc against the real hookgen, recorder and hookreport of a build
# tree. Usage: e2e.sh CASE BUILD_DIR SOURCE_DIR CC CMAKE GENERATOR [SANITIZE_FLAGS]
set -eu
. "$(dirname "$0")/e2e_setup.sh"

copy_example() {
  mkdir -p "$1"
  cp "$src"/examples/*.c "$src"/examples/*.h "$1"/
}

# "name calls" lines of the flat profile of the trace in directory $1, sorted by name (the
# table's rows are those that start with the %time figure, "12.34").
calls() {
  "$hookreport" --check "$1" >/dev/null || fail "hookreport --check $1"
  "$hookreport" --flat "$1" |
    awk '$1 ~ /^[0-9]+[.][0-9][0-9]$/ && $NF != "total" && NF >= 7 {print $NF, $4}' |
    sort
}

# The call counts that the example's structure fixes for `batch 8 2`: one main, a worker
# and a run_jobs per thread, one run_job etc. per job, 16 expressions per job.
check_structure() {
  for want in "main 1" "worker_main 2" "run_jobs 2" "run_job 8" "rng_seed 8" \
              "sort_values 8" "count_primes 8" "expr_generate 128" "expr_evaluate 128" \
              "is_prime 128" "mix 128"; do
    grep -qx "$want" "$1" || fail "expected '$want' in $1: $(cat "$1")"
  done
}

case $case_name in
cmake_launcher)
  # A CMake project built with the launchers, as the README tells.
  copy_example proj
  cat > proj/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.16)
project(batch C)
find_package(Threads REQUIRED)
add_executable(batch main.c worker.c expr.c sort.c primes.c rng.c)
target_link_libraries(batch PRIVATE Threads::Threads)
CM
  "$cmake" -S proj -B out -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DCMAKE_C_COMPILER_LAUNCHER="$hookcc" -DCMAKE_C_LINKER_LAUNCHER="$hookcc" >/dev/null
  "$cmake" --build out >build.log 2>&1 || { cat build.log; fail "cmake build"; }
  grep -q '^hookcc:' build.log && fail "hookcc printed something: $(cat build.log)"
  if [ "$generator" = Ninja ]; then
    # The dependencies ninja read from the depfiles name the sources, not temporary files.
    ninja -C out -t deps >deps.txt
    grep -q 'main\.c' deps.txt || fail "no dependencies recorded: $(cat deps.txt)"
    grep -q "$TMPDIR" deps.txt && fail "ninja's dependencies name temporary files"
    ninja -C out -n | grep -q 'no work to do' || fail "a second build is not empty"
  fi
  mkdir run && (cd run && ../out/batch 8 2 >../run.out)
  calls run >calls.txt
  check_structure calls.txt
  no_leftovers
  ;;

make_separate)
  # A plain Makefile, CC="hookcc cc", separate compile and link steps, -MMD depfiles.
  copy_example proj
  cat > proj/Makefile <<'MK'
OBJS = main.o worker.o expr.o sort.o primes.o rng.o
batch: $(OBJS)
	$(CC) $(CFLAGS) $(OBJS) -o batch -lpthread
%.o: %.c
	$(CC) $(CFLAGS) -MMD -c $< -o $@
-include $(OBJS:.o=.d)
MK
  make -C proj CC="$hookcc $cc" CFLAGS="-O1 $san" >build.log 2>&1 ||
    { cat build.log; fail "make"; }
  grep -q '^hookcc:' build.log && fail "hookcc printed something: $(cat build.log)"
  # The depfiles name the original sources and headers, never a temporary file.
  joined=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' proj/main.d | tr -s ' ')
  echo "$joined" | grep -q '^main.o: main.c workload.h' || fail "main.d: $(cat proj/main.d)"
  grep -q 'workload.h' proj/sort.d || fail "sort.d: $(cat proj/sort.d)"
  grep -l "$TMPDIR" proj/*.d && fail "a depfile names a temporary file"
  mkdir run && (cd run && ../proj/batch 8 2 >../run.out)
  calls run >calls.txt
  check_structure calls.txt
  # Touching the header rebuilds what includes it.
  touch proj/workload.h
  make -C proj CC="$hookcc $cc" CFLAGS="-O1 $san" >rebuild.log 2>&1
  grep -q -- '-c sort.c' rebuild.log || fail "make did not rebuild sort.o: $(cat rebuild.log)"
  # The same program built plain prints the same.
  (cd proj && $cc -O1 $san *.c -o batch_plain -lpthread && ./batch_plain 8 2 >../plain.out)
  cmp run.out plain.out || fail "instrumented output differs from the plain build's"
  no_leftovers
  ;;

fallback)
  # Files that hookgen's rules alone would misread are instrumented through the view;
  # files that cannot be compiled instrumented are built plain with one warning each; the
  # program's output is the plain build's, byte for byte.
  cat > oldstyle.c <<'C'
#include <stdio.h>
int add(a, b)
int a;
int b;
{
  return a + b;
}
C
  cat > brace.c <<'C'
#include <stdio.h>
#define OPEN "{"
void braces(void)
{
  printf("}\n");
  printf(OPEN"}\n");
}
C
  cat > literal.c <<'C'
#include <stdio.h>
int add(int, int);
void braces(void);
/* A comment that says return (and opens a parenthesis: ( */
static const char *word(void) { return "}"; }
int main(void)
{
  printf("%d %s\n", add(2, 3), word());
  braces();
  return 0;
}
C
  for f in oldstyle brace literal; do
    "$hookcc" "$cc" $san -Wall -Wwrite-strings -Werror -c $f.c -o $f.o 2>$f.err ||
      { cat $f.err; fail "compile $f.c"; }
  done
  # hookgen reads a view in which the old-style head reads like any other and neither
  # the macro's brace nor the literal's is code: all three are instrumented, silently.
  [ -s oldstyle.err ] && fail "oldstyle.c: $(cat oldstyle.err)"
  [ -s brace.err ] && fail "brace.c: $(cat brace.err)"
  [ -s literal.err ] && fail "literal.c: $(cat literal.err)"
  "$hookcc" "$cc" $san oldstyle.o brace.o literal.o -o prog
  $cc $san oldstyle.c brace.c literal.c -o plain
  mkdir run && (cd run && ../prog >../prog.out) && ./plain >plain.out
  cmp prog.out plain.out || fail "output differs: $(cat prog.out) vs $(cat plain.out)"
  calls run >calls.txt
  [ "$(cat calls.txt)" = "$(printf 'add 1\nbraces 1\nmain 1\nword 1')" ] || fail "calls: $(cat calls.txt)"
  # HOOKCC_VERBOSE says what became of each file; HOOKCC_EXCLUDE leaves one plain.
  HOOKCC_VERBOSE=1 HOOKCC_EXCLUDE='*brace*' "$hookcc" "$cc" -c literal.c brace.c 2>v.err
  grep -qx 'hookcc: literal.c: 2 of 2 functions instrumented' v.err || fail "$(cat v.err)"
  grep -qx 'hookcc: brace.c: built without instrumentation (excluded by HOOKCC_EXCLUDE)' v.err ||
    fail "$(cat v.err)"
  HOOKCC_ONLY='brace.c' "$hookcc" "$cc" -c literal.c 2>only.err
  nm literal.o | grep -q DbxEnterFunc && fail "HOOKCC_ONLY did not leave literal.c plain"
  # A file that compiles plainly but not instrumented (here the command line defines a
  # name that the inserted text uses) is built plain, with the line of the first error.
  "$hookcc" "$cc" $san -D__x=1 -c literal.c -o l2.o 2>l2.err
  grep -qx 'hookcc: warning: literal.c:5: built without instrumentation in l2.o (does not compile instrumented)' l2.err ||
    fail "literal.c -D__x=1: $(cat l2.err)"
  nm l2.o | grep -q DbxEnterFunc && fail "l2.o is instrumented"
  # On a fallback only the plain compile's output is shown, never the failed attempt's.
  printf '#!/bin/sh\necho "compiling $*"\nexec %s "$@"\n' "$cc" > talkcc && chmod +x talkcc
  "$hookcc" ./talkcc -D__x=1 -c literal.c -o l3.o >talk.out 2>talk.err
  [ "$(cat talk.out)" = "compiling -D__x=1 -c literal.c -o l3.o" ] || fail "shown: $(cat talk.out)"
  "$hookcc" ./talkcc -c literal.c -o l4.o >talk2.out 2>&1
  [ "$(wc -l <talk2.out)" = 1 ] && grep -q "^compiling .*literal.c" talk2.out || fail "$(cat talk2.out)"
  # A file that fails plainly gets the compiler's own messages and status.
  printf 'int f(void) { return x; }\n' > broken.c
  set +e
  "$hookcc" "$cc" -c broken.c 2>broken.err; st=$?
  $cc -c broken.c 2>plain.err; pst=$?
  set -e
  [ $st = $pst ] && [ $st != 0 ] || fail "status $st, plainly $pst"
  cmp broken.err plain.err || fail "messages differ: $(cat broken.err)"
  no_leftovers
  ;;

includes)
  # The bodies of the project files a source includes are instrumented, once per inclusion,
  # and nothing else changes (__FILE__, __BASE_FILE__, __INCLUDE_LEVEL__, __COUNTER__,
  # __LINE__ in conditions before and after a header's own #line, __has_include,
  # #include_next, #pragma once reached by two paths, include guards, -include and the order
  # of -I and -isystem; a header included under another -D in each source, one generated in
  # the build): a project of a few files (tests/includes/) built plain and
  # through hookcc, with each compiler at hand, by make and by CMake, prints the same,
  # warns at the same file:line:col, writes the same depfiles and rebuilds the same after
  # a header is touched; the trace counts exactly the calls of every project function
  # (those of the helper under -isystem are not counted, those of the same helper under
  # -I are).
  want='big_scan 2,clamp 4,dup_helper 2,generated 1,guarded_square 1,impl_file 1,impl_line 1,impl_near 1,levels_base 1,levels_counter 1,levels_depth 1,levels_direct 1,levels_line 1,levels_renumbered 1,little_scan 1,main 1,next_inner 1,next_outer 1,normal_scan 1,second 1,second_variant 1,single_add 1,single_twice 1,variant_value 2'
  compilers=$cc
  # Under a sanitizer only the build's own compiler, whose runtime the recorder loads.
  [ -n "$san" ] || for c in gcc clang; do
    command -v $c >/dev/null || continue
    [ "$(readlink -f "$(command -v $c)")" = "$(readlink -f "$(command -v "$cc")")" ] ||
      compilers="$compilers $c"
  done
  for c in $compilers; do
    tag=$(basename "$c")
    rm -rf plain hook
    cp -r "$src"/hookcc/tests/includes plain
    # The system's headers reached through -I by another name are system headers still.
    ln -s /usr/include plain/usrinc
    cp -R -P plain hook
    make -C plain CC="$c $san" >plain.log 2>&1 || { cat plain.log; fail "$tag: plain make"; }
    HOOKCC_VERBOSE=1 make -C hook CC="$hookcc $c $san" >hook.log 2>&1 ||
      { cat hook.log; fail "$tag: make through hookcc"; }
    grep 'warning:' plain.log >plain.warn || true
    grep 'warning:' hook.log | grep -v '^hookcc:' >hook.warn || true
    [ -s plain.warn ] || fail "$tag: the project's warnings are missing"
    cmp plain.warn hook.warn || fail "$tag: warnings differ: $(cat hook.warn)"
    grep -qx 'hookcc: main.c: 21 of 21 functions instrumented (20 in included files: single.h 2, inc/helpers.h 1, inc/guarded.h 1, nextb/next.h 1, nexta/next.h 1, +5 more)' hook.log ||
      fail "$tag: $(grep '^hookcc:' hook.log)"
    grep -qx 'hookcc: second.c: 5 of 5 functions instrumented (3 in included files: projinc/dup.h 1, inc/helpers.h 1, variant.h 1)' hook.log ||
      fail "$tag: $(grep '^hookcc:' hook.log)"
    for d in main.d second.d; do
      cmp plain/$d hook/$d || fail "$tag: $d differs: $(cat hook/$d)"
    done
    (cd plain && ./prog >../plain.out) && (cd hook && ./prog >../hook.out)
    cmp plain.out hook.out || fail "$tag: output $(cat hook.out) vs $(cat plain.out)"
    [ "$(calls hook | tr '\n' ',' | sed 's/,$//')" = "$want" ] || fail "$tag: calls $(calls hook)"
    # A source compiled and linked with objects in one command, with a depfile.
    (cd plain && $c $san -MD -include config.h -Iprojinc -Iinc second.c main.o -o prog2)
    (cd hook && "$hookcc" $c $san -MD -include config.h -Iprojinc -Iinc second.c main.o -o prog2)
    cmp plain/prog2.d hook/prog2.d || fail "$tag: prog2.d differs: $(cat hook/prog2.d)"
    nm hook/prog2 | grep -q 'U DbxEnterFunc' || fail "$tag: second.c linked plain"
    # Touching a header rebuilds what the plain build rebuilds.
    sleep 1
    touch plain/inc/guarded.h hook/inc/guarded.h
    make -n -C plain CC=CC | grep -- ' -c ' >plain.rebuild || true
    make -n -C hook CC=CC | grep -- ' -c ' >hook.rebuild || true
    [ -s plain.rebuild ] && cmp plain.rebuild hook.rebuild || fail "$tag: rebuilds $(cat hook.rebuild)"
    # HOOKCC_EXCLUDE names included files too.
    rm -f hook/*.o
    HOOKCC_EXCLUDE='sub/*:tokimpl.h' make -C hook CC="$hookcc $c $san" >/dev/null 2>&1 || fail "$tag: make"
    rm -f hook/KALVORN.*
    (cd hook && ./prog >/dev/null)
    calls hook | grep -q -e '^impl_' -e '_scan ' && fail "$tag: excluded files recorded: $(calls hook)"
    calls hook | grep -qx 'single_add 1' || fail "$tag: $(calls hook)"
    # CMake, out of tree, with the launchers: the same program and dependencies; its
    # gen.h is generated into the build directory.
    if [ "$generator" = Ninja ]; then
      rm -f plain/gen.h
      for kind in plain hook; do
        launch=
        [ $kind = hook ] && launch="-DCMAKE_C_COMPILER_LAUNCHER=$hookcc -DCMAKE_C_LINKER_LAUNCHER=$hookcc"
        # shellcheck disable=SC2086
        "$cmake" -S plain -B cm_$kind -G Ninja -DCMAKE_C_COMPILER="$c" -DCMAKE_C_FLAGS="$san" \
          -DCMAKE_EXE_LINKER_FLAGS="$san" $launch >/dev/null
        "$cmake" --build cm_$kind -j 1 >cm_$kind.log 2>&1 || { cat cm_$kind.log; fail "$tag: cmake $kind"; }
        grep 'warning:' cm_$kind.log >cm_$kind.warn || true
        # One line per object (ninja lists them in the order their compiles ended).
        ninja -C cm_$kind -t deps | sed -e 's/, deps mtime.*//' -e "s|/cm_$kind/|/BUILD/|" |
          awk 'BEGIN { RS = "" } { gsub(/\n/, " "); print }' | sort >cm_$kind.deps
        rm -f cm_$kind/KALVORN.*
        (cd cm_$kind && ./prog >../cm_$kind.out)
      done
      cmp cm_plain.warn cm_hook.warn || fail "$tag: cmake warnings differ: $(cat cm_hook.warn)"
      cmp cm_plain.deps cm_hook.deps || fail "$tag: cmake dependencies differ"
      cmp cm_plain.out cm_hook.out || fail "$tag: cmake output differs"
      [ "$(calls cm_hook | tr '\n' ',' | sed 's/,$//')" = "$want" ] || fail "$tag: cmake calls $(calls cm_hook)"
      rm -rf cm_plain cm_hook
    fi
  done
  # A definition of an included file left plain is warned about at its own file and line,
  # only when asked: one header would warn in every source that includes it.
  mkdir -p warn/lib
  printf 'static int odd(int x)\n{\n  return ({ int y = x %% 2; y; });\n}\nstatic int fine(void) { return 1; }\n' >warn/lib/odd.h
  printf '#include "lib/odd.h"\nint main(void) { return odd(2) + fine() - 1; }\n' >warn/use.c
  (cd warn && "$hookcc" "$cc" $san -c use.c -o use.o) 2>warn.err
  [ -s warn.err ] && fail "a plain definition of an included file warned: $(cat warn.err)"
  (cd warn && HOOKCC_VERBOSE=1 "$hookcc" "$cc" $san -c use.c -o use.o) 2>warn.err
  [ "$(cat warn.err)" = "$(printf '%s\n' \
    'hookcc: warning: lib/odd.h:1: odd: built without instrumentation in use.o (a return statement that holds braces)' \
    'hookcc: use.c: 2 of 3 functions instrumented (1 in included files: lib/odd.h 1)')" ] ||
    fail "$(cat warn.err)"
  # A header that names what the inserted text uses leaves the source plain, and the
  # warning names the header's line.
  printf 'static int __x = 3;\nstatic int get_x(void) { return __x; }\n' >warn/lib/x.h
  printf '#include "lib/x.h"\nint main(void) { return get_x() - 3; }\n' >warn/usex.c
  (cd warn && "$hookcc" "$cc" $san -c usex.c -o usex.o) 2>warn.err
  [ "$(cat warn.err)" = 'hookcc: warning: usex.c:1: built without instrumentation in usex.o (lib/x.h:1: the file itself names DbxEnterFunc, DbxExitFunc or __x)' ] ||
    fail "$(cat warn.err)"
  # A compiler cache behind hookcc finds every object again after a clean.
  if command -v ccache >/dev/null && [ -z "$san" ]; then
    export CCACHE_DIR="$work/ccache"
    rm -f hook/*.o
    make -C hook CC="$hookcc ccache $cc" >/dev/null 2>&1 || fail "ccache build"
    rm -f hook/*.o hook/prog
    ccache -z >/dev/null
    make -C hook CC="$hookcc ccache $cc" >/dev/null 2>&1 || fail "ccache rebuild"
    ccache -s >stats.txt 2>&1
    grep -Eq 'Hits: +2 / +2' stats.txt || fail "ccache: $(cat stats.txt)"
    unset CCACHE_DIR
  fi
  no_leftovers
  ;;

constructs)
  # The constructs of real projects that hookgen's rules alone misread, one small program
  # each (tests/constructs/), built through hookcc and plainly with the same flags: the
  # output is the same, the trace holds exactly the functions that ran with their call
  # counts, and hookcc says exactly what is listed (nothing, or one warning per function
  # left plain). A -D that switches branches builds the same file two ways. A function
  # that uses a macro holding a `return` is left plain while the exit is recorded only by
  # the calls hookgen inserts (the macro's return would leave without one).
  cp "$src"/hookcc/tests/constructs/* .
  while IFS='|' read -r args want warning; do
    [ -n "$args" ] || continue
    rm -rf run && mkdir run
    # shellcheck disable=SC2086
    "$hookcc" "$cc" $san -Wall -Werror $args -o prog 2>hookcc.err || { cat hookcc.err; fail "hookcc $args"; }
    # shellcheck disable=SC2086
    $cc $san -Wall -Werror $args -o plain
    (cd run && ../prog >../prog.out) && ./plain >plain.out
    cmp prog.out plain.out || fail "$args: output $(cat prog.out) vs $(cat plain.out)"
    got=$(calls run | tr '\n' ',' | sed 's/,$//')
    [ "$got" = "$want" ] || fail "$args: calls $got, expected $want"
    if [ -n "$warning" ]; then
      [ "$(cat hookcc.err)" = "hookcc: warning: $warning" ] || fail "$args: said $(cat hookcc.err)"
    else
      [ -s hookcc.err ] && fail "$args: said $(cat hookcc.err)"
    fi
  done <<'TABLE'
define_braces.c|get 2,main 1,sum 1|
extern_c.c|main 1,twice 2|
split_braces.c|check 3,loose 1,main 1|
-DSTRICT split_braces.c|check 3,main 1|
chosen_head.c|add 2,main 1|
-DWIDE -DEXTRA_PAIR chosen_head.c|add 3,main 1|
-DWIDE -UWIDE chosen_head.c|add 2,main 1|
return_text.c|err 1,main 1,positive 1,verdict 2|
switched_off.c|main 1,scale 1,three 1|
-DOLD_COMPILER switched_off.c|main 1,scale 1,three 1|
macro_head.c|body 1,main 1,twice 3|
-x c included.inc|inc 2,main 1|
one_plain.c|main 1,old 1,square 1|one_plain.c:5: odd: built without instrumentation (a return statement that holds braces)
macro_arg_return.c|main 1,twice 1|macro_arg_return.c:4: checked: built without instrumentation (a return inside the arguments of a macro call)
bom.c|main 1,one 2|
line_branches.c|f_after 1,f_later 1,f_line 1,f_renumbered 1,main 1|
-DNOT_SEEN line_branches.c|f_after 1,f_later 1,f_line 1,f_renumbered 1,main 1|
-std=c11 -Wno-trigraphs -Wno-comment trigraphs.c|braced 1,main 1,table 1,word 1|
-std=gnu11 -Wno-trigraphs -Wno-multichar -Wno-comment trigraphs.c|braced 1,main 1,spliced_away 1,table 1,word 1|
-std=gnu11 -trigraphs -Wno-trigraphs -Wno-comment trigraphs.c|braced 1,main 1,table 1,word 1|
TABLE
  # __COUNTER__ in conditions: the expanded text cannot keep what it means there (gcc's
  # expanding run refuses it, clang's counts without the code between the conditions), so
  # the file is built plain with a warning that says so: never a wrong branch compiled.
  for c in gcc clang; do
    command -v $c >/dev/null || continue
    [ -n "$san" ] && [ "$c" != "$(basename "$cc")" ] && continue
    rm -rf run && mkdir run
    "$hookcc" $c $san -Wall -Werror counter_branches.c -o prog 2>counter.err ||
      { cat counter.err; fail "$c counter_branches.c"; }
    $c $san -Wall -Werror counter_branches.c -o plain
    (cd run && ../prog >../prog.out) && ./plain >plain.out
    cmp prog.out plain.out || fail "$c counter_branches.c: $(cat prog.out), plainly $(cat plain.out)"
    [ "$(cat counter.err)" = 'hookcc: warning: counter_branches.c:1: built without instrumentation (__COUNTER__ in a directive, which the expanded text cannot keep)' ] ||
      fail "$c counter_branches.c: $(cat counter.err)"
    # A #line directive: gcc's expanded text keeps it, and hookcc renumbers the markers of
    # clang's after it (clang writes the file's own line there): both compile the
    # branches that the plain compile does, and instrument them.
    rm -rf run && mkdir run
    "$hookcc" $c $san -Wall -Werror line_branches.c -o prog 2>line.err ||
      { cat line.err; fail "$c line_branches.c"; }
    $c $san -Wall -Werror line_branches.c -o plain
    (cd run && ../prog >../prog.out) && ./plain >plain.out
    cmp prog.out plain.out || fail "$c line_branches.c: $(cat prog.out), plainly $(cat plain.out)"
    [ ! -s line.err ] || fail "$c line_branches.c: $(cat line.err)"
    got=$(calls run | tr '\n' ',' | sed 's/,$//')
    [ "$got" = "f_after 1,f_later 1,f_line 1,f_renumbered 1,main 1" ] ||
      fail "$c line_branches.c: calls $got"
  done
  # The byte order mark stays first in what is compiled: the object is instrumented.
  "$hookcc" "$cc" -c bom.c -o bom.o
  nm bom.o | grep -q DbxEnterFunc || fail "bom.c was built plain"
  # HOOKCC_VERBOSE counts the definitions, those of the included project headers too: the
  # bodies the compiler sees, beside the source or on the -I path, under this command's -D,
  # each header named by the path the include found it by.
  mkdir -p inc && mv guarded.h inc/
  HOOKCC_VERBOSE=1 "$hookcc" "$cc" -Iinc -c one_plain.c headers_only.c 2>v.err
  grep -qx 'hookcc: one_plain.c: 3 of 4 functions instrumented' v.err || fail "$(cat v.err)"
  grep -qx 'hookcc: headers_only.c: 3 of 3 functions instrumented (3 in included files: inline.h 2, inc/guarded.h 1)' v.err ||
    fail "$(cat v.err)"
  HOOKCC_VERBOSE=1 "$hookcc" "$cc" -Iinc -DWITH_EXTRA -c headers_only.c 2>v.err
  grep -qx 'hookcc: headers_only.c: 4 of 4 functions instrumented (4 in included files: inline.h 2, inc/guarded.h 2)' v.err ||
    fail "$(cat v.err)"
  # A header excluded by HOOKCC_EXCLUDE is compiled as it is in every source.
  HOOKCC_VERBOSE=1 HOOKCC_EXCLUDE='inc/*' "$hookcc" "$cc" -Iinc -c headers_only.c 2>v.err
  grep -qx 'hookcc: headers_only.c: 2 of 2 functions instrumented (2 in included files: inline.h 2)' v.err ||
    fail "$(cat v.err)"
  # One source compiled twice (a static and a shared object): each warning names its object.
  mkdir -p pic
  "$hookcc" "$cc" -c one_plain.c -o one_plain.o 2>static.err
  "$hookcc" "$cc" -fPIC -c one_plain.c -o pic/one_plain.o 2>shared.err
  grep -qx 'hookcc: warning: one_plain.c:5: odd: built without instrumentation in one_plain.o (a return statement that holds braces)' static.err ||
    fail "$(cat static.err)"
  grep -qx 'hookcc: warning: one_plain.c:5: odd: built without instrumentation in pic/one_plain.o (a return statement that holds braces)' shared.err ||
    fail "$(cat shared.err)"
  no_leftovers
  ;;

passthrough)
  printf '#include <stdio.h>\n#define N 3\nint main(void) { printf("%%d\\n", N); return 0; }\n' > p.c
  same() {
    set +e
    "$hookcc" "$cc" "$@" >a.out.txt 2>a.err.txt; a=$?
    "$cc" "$@" >b.out.txt 2>b.err.txt; b=$?
    set -e
    [ $a = $b ] || fail "status $a vs $b for $*"
    cmp a.out.txt b.out.txt || fail "stdout differs for $*"
    cmp a.err.txt b.err.txt || fail "stderr differs for $*"
  }
  "$hookcc" --version | grep -qx 'hookcc [0-9][0-9.]*' || fail "--version"
  "$hookcc" --help | grep -q '^usage: hookcc COMPILER' || fail "--help"
  same -E p.c
  same --version
  same -dumpversion
  same -x c /dev/null -c -o /dev/null
  same -x c /dev/null -E
  same -M p.c
  same -c nonexistent.c
  no_leftovers
  # __FILE__, diagnostics and debug info name the original file and its lines.
  mkdir -p src
  printf '#include <stdio.h>\nconst char *where(void)\n{\n  return __FILE__;\n}\nint main(void) { puts(where()); return 0; }\n' > src/w.c
  "$hookcc" "$cc" $san -g -O0 -c src/w.c -o w.o
  "$hookcc" "$cc" $san w.o -o w
  [ "$(./w)" = "src/w.c" ] || fail "__FILE__ is $(./w)"
  if command -v llvm-symbolizer >/dev/null; then
    addr=$(nm w.o | awk '$3 == "where" {print "0x" $1}')
    llvm-symbolizer --obj=w.o "$addr" | grep -q 'src/w.c:[23]:' || fail "debug info: $(llvm-symbolizer --obj=w.o "$addr")"
  fi
  # A missing compiler or hookgen: one line, status 127.
  set +e
  "$hookcc" no-such-compiler-hookcc -c src/w.c 2>nc.err; st=$?
  mkdir -p bin && cp "$hookcc" bin/hookcc
  bin/hookcc "$cc" -c src/w.c 2>ng.err; st2=$?
  set -e
  [ $st = 127 ] && [ "$(wc -l <nc.err)" = 1 ] || fail "missing compiler: $st $(cat nc.err)"
  grep -q '^hookcc: no-such-compiler-hookcc: ' nc.err || fail "$(cat nc.err)"
  [ $st2 = 127 ] && grep -qx "hookcc: $work/bin/hookgen: No such file or directory" ng.err ||
    fail "missing hookgen: $st2 $(cat ng.err)"
  no_leftovers
  ;;

signals)
  # A signal while the compiler runs: the temporary files go, hookcc dies of the signal.
  printf '#!/bin/sh\nexec sleep 30\n' > slowcc && chmod +x slowcc
  printf 'int f(void) { return 1; }\n' > s.c
  for sig in TERM INT HUP; do
    # A shell starts a background command with SIGINT ignored: give it the default back.
    env --default-signal=INT,TERM,HUP "$hookcc" ./slowcc -c s.c &
    pid=$!
    n=0
    until [ -n "$(ls -A "$TMPDIR")" ] && pgrep -P $pid >/dev/null; do
      n=$((n + 1)); [ $n -lt 200 ] || fail "hookcc did not start the compiler"; sleep 0.05
    done
    kill -$sig $pid
    set +e; wait $pid; st=$?; set -e
    [ $st -gt 128 ] || fail "SIG$sig: status $st"
    no_leftovers
  done
  ;;

overwrite)
  # An output that is one of the inputs, by any name, is refused before anything runs:
  # the compiler's own check would see hookcc's copy in the source's place. The sources
  # stay as they were, whether they would be instrumented or not.
  printf 'int main(void) { return 0; }\n' >x.c
  printf 'int helper(void) { return 1; }\n' >b.c
  printf 'int main(void) { return 0; }\n' >a.c
  ln x.c link.c
  ln -s x.c sym.c
  cp x.c x.keep && cp b.c b.keep
  while IFS='|' read -r env args status line; do
    [ -n "$args" ] || continue
    rm -f x.o prog
    set +e
    # shellcheck disable=SC2086
    env $env "$hookcc" "$cc" $args >/dev/null 2>got.err; st=$?
    set -e
    [ "$st" = "$status" ] || fail "$env $args: status $st: $(cat got.err)"
    [ "$(cat got.err)" = "$line" ] || fail "$env $args: said $(cat got.err)"
    cmp -s x.c x.keep && cmp -s b.c b.keep || fail "$env $args: a source changed"
    [ "$status" = 0 ] || [ ! -e x.o ] || fail "$env $args: compiled"
    no_leftovers
  done <<'TABLE'
-|x.c -o x.c|1|hookcc: x.c: the output would overwrite the input
-|-c x.c -o x.c|1|hookcc: x.c: the output would overwrite the input
-|-c x.c -o ./x.c|1|hookcc: x.c: the output would overwrite the input
-|-c ./x.c -o x.c|1|hookcc: ./x.c: the output would overwrite the input
-|-c x.c -o link.c|1|hookcc: x.c: the output would overwrite the input
-|x.c -o sym.c|1|hookcc: x.c: the output would overwrite the input
-|a.c b.c -o b.c|1|hookcc: b.c: the output would overwrite the input
-|-c a.c b.c -o b.c|1|hookcc: b.c: the output would overwrite the input
-|-c x.c -o x.o -MD -MF x.c|1|hookcc: x.c: the output would overwrite the input
HOOKCC_EXCLUDE=x.c|-c x.c -o x.c|1|hookcc: x.c: the output would overwrite the input
HOOKCC_EXCLUDE=x.c|x.c -o link.c|1|hookcc: x.c: the output would overwrite the input
-|-x c /dev/null -c -o /dev/null|0|
-|-c x.c -o x.o|0|
TABLE
  [ -e x.o ] || fail "x.c -o x.o (the last row) built nothing"
  ;;

diagnostics)
  # The compiler's messages about an instrumented file name the places that they name
  # about the plain file: the same file:line:col, the caret under the same character, the
  # same colours; and no message appears that the plain compile lacks. Each construct is a
  # file of its own, compiled both ways by gcc and clang, with colours never, always and
  # (on a terminal, where `script` gives one) by default. gcc shows the source's own line
  # above the caret; clang shows the line it compiled, which on a line hookcc split holds
  # blanks where the text before the body's '{' stood: its lines above carets are left out
  # of the comparison, the carets are not.
  cat > return_line.c <<'C'
int r(int a)
{
  int x;
  if (a > 1)
    return x + a;
  return 0;
}
C
  cat > brace_line.c <<'C'
static int counter;
int b(int unused, int used) {
  return counter + used;
}
int c(int used, int unused) { return used; }
C
  cat > one_line.c <<'C'
static int one(void) { int y; return y; }
int two(int a) { if (a) return 1; }
int three(void) { int p; int q; return p; } int four(void) { int s; return s; }
int use(void) { return one(); }
C
  # Tabs and UTF-8 (é, €) before the place a message names, before and after the '{'.
  printf '%b\n' 'int tb(void)\t{\tint t; return t; }' \
    'int u(void) { const char *s = "\303\251\342\202\254"; int z; return s[0] + z; }' \
    '/* \303\251 */ int v(void) { int q; return q; }' \
    'int caf\303\251(void) { int w; return w; }' \
    '\tint  \tind(void) { int k; \treturn k; }' \
    '/* \303\251\t*/\tint x(void) {\n  int m;\n  return m;\n}' >tabs_utf8.c
  cat > untouched.c <<'C'
#include <stdio.h>
int f(int a)
{
  int unused_here;
  printf("%d\n", a);
  return a;
}
static int never_called(void) { return 1; }
int g(int b) {
  return b == b ? 1 : 0;
}
C
  # Messages about the bodies of macros, defined with tabs, comments and continuation
  # lines, in the file itself and in a header of the project.
  printf '%b\n' '#define cast(t, exp)\t((t)(exp))  /* a cast */' \
    '#define long_cast(t, \\\n    exp)   ((t)  (exp))' >macro_body.h
  printf '%b\n' '#include "macro_body.h"' '#  define  own(t,  e)\t(  (t)(e) )' \
    'static const char text[] = "x";' \
    'char *a(void) { return cast(char *, text); }' \
    'char *b(void)\n{\n  return long_cast(char *, text);\n}' \
    'char *c(void) { return own(char *, text); }' >macro_body.c
  # A body inside a macro's arguments: its line is not split (a #line there would be a
  # directive among the arguments, which -pedantic reports), so the columns after its '{'
  # move: the same messages at the same lines, and nothing more, is all it gets.
  cat > macro_arg.c <<'C'
#define WRAP(x) x
WRAP(static int f(void) { int u; return u; })
int g(void) { return f(); }
C
  cat > error_line.c <<'C'
int ok(void) { return 1; }
int e(void) { return undeclared + ok(); }
C
  cat > clean.c <<'C'
#include <stdio.h>
static int square(int x) { return x * x; }
int main(void) { printf("%d\n", square(3)); return 0; }
C
  # Drops each line that stands above a caret line (a line of blanks, tabs, '|', digits and
  # at least one '^', once colours are taken out).
  no_excerpts() {
    sed 's/\x1b\[[0-9;]*[mK]//g; s/\r$//' "$1" | awk '{ plain[NR] = $0 } END {
      for (i = 1; i <= NR; i++) if (plain[i] ~ /\^/ && plain[i] ~ /^[ \t|0-9~^]*$/) drop[i - 1] = 1
      for (i = 1; i <= NR; i++) if (!(i in drop)) print i }' >"$1.keep"
    awk 'NR == FNR { keep[$1] = 1; next } FNR in keep' "$1.keep" "$1"
  }
  warnings="-Wall -Wextra -pedantic -Wcast-qual"
  terminal=
  command -v script >/dev/null && terminal=yes
  n=0
  for c in gcc clang; do
    command -v $c >/dev/null || continue
    for std in "" -std=c89 -std=c11; do
      for colour in never always terminal; do
        [ $colour = terminal ] && [ -z "$terminal" ] && continue
        [ $colour = never ] || [ -z "$std" ] || continue  # colours with the default language
        for f in return_line brace_line one_line tabs_utf8 macro_body macro_arg untouched \
                 error_line clean; do
          n=$((n + 1))
          opts="$warnings $std"
          [ $colour = terminal ] || opts="$opts -fdiagnostics-color=$colour"
          set +e
          if [ $colour = terminal ]; then
            TERM=xterm script -qec "$c $opts -c $f.c -o p.o" /dev/null >p.err; ps=$?
            TERM=xterm script -qec "$hookcc $c $opts -c $f.c -o h.o" /dev/null >h.err; hs=$?
          else
            $c $opts -c $f.c -o p.o 2>p.err; ps=$?
            "$hookcc" $c $opts -c $f.c -o h.o 2>h.err; hs=$?
          fi
          # With -Werror: the same verdict.
          $c $opts -Werror -c $f.c -o pe.o 2>/dev/null; pe=$?
          "$hookcc" $c $opts -Werror -c $f.c -o he.o 2>he.err; he=$?
          set -e
          what="$c $opts $f.c"
          [ $ps = $hs ] || fail "$what: status $hs, plainly $ps: $(cat h.err)"
          [ $pe = $he ] || fail "$what -Werror: status $he, plainly $pe: $(cat he.err)"
          [ $ps != 0 ] || [ -e h.o ] || fail "$what: no object"
          [ $ps != 0 ] || nm h.o | grep -q DbxEnterFunc || fail "$what: built plain"
          if [ $f = macro_arg ]; then
            for e in p h; do
              sed 's/\x1b\[[0-9;]*[mK]//g' $e.err | grep -E '^[^ ]+:[0-9]+:[0-9]+: ' |
                sed -E 's/^([^ ]+:[0-9]+):[0-9]+:/\1:/' >$e.cmp
            done
            cmp -s p.cmp h.cmp || fail "$what: $(diff p.cmp h.cmp | cat -v)"
          elif [ $c = gcc ]; then
            cmp -s p.err h.err || fail "$what: $(diff p.err h.err | cat -v)"
          else
            no_excerpts p.err >p.cmp && no_excerpts h.err >h.cmp
            cmp -s p.cmp h.cmp || fail "$what: $(diff p.cmp h.cmp | cat -v)"
          fi
          # The table is only as good as the messages it compares.
          case $f in clean) ;; *) grep -q ':[0-9]*:[0-9]*:' p.err || fail "$what: no message" ;; esac
        done
      done
    done
  done
  [ $n -gt 0 ] || fail "no compiler to compare"
  no_leftovers
  ;;

install)
  # make install's layout, and programs built against it.
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
  for f in bin/hookgen bin/hookcc bin/hookreport lib/libhookrec.so include/hookrec.h \
           lib/pkgconfig/hookrec.pc share/man/man1/hookgen.1.gz share/man/man1/hookcc.1.gz \
           share/man/man1/hookreport.1.gz share/man/man3/hookrec.3.gz; do
    [ -e "$prefix/$f" ] || fail "missing $f"
  done
  printf '#include <hookrec.h>\nint main(void) { unsigned x = DbxEnterFunc("main"); DbxExitFunc(x); return 0; }\n' > pc.c
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs hookrec)
  case $flags in *"$prefix"*) ;; *) fail "pkg-config: $flags" ;; esac
  $cc $san pc.c $flags -Wl,-rpath,"$prefix/lib" -o pc
  mkdir run1 && (cd run1 && ../pc) && calls run1 >c1.txt
  [ "$(cat c1.txt)" = "main 1" ] || fail "pkg-config program: $(cat c1.txt)"
  # The installed hookcc uses the installed hookgen and library.
  printf 'int twice(int x) { return 2 * x; }\nint main(void) { return twice(0); }\n' > t.c
  "$prefix/bin/hookcc" "$cc" $san t.c -o t
  readelf -d t | grep -q "$prefix/lib" || fail "rpath: $(readelf -d t | grep -i path)"
  mkdir run2 && (cd run2 && ../t) && calls run2 >c2.txt
  [ "$(cat c2.txt)" = "$(printf 'main 1\ntwice 1')" ] || fail "installed hookcc: $(cat c2.txt)"
  no_leftovers
  ;;

recorder)
  # HOOKCC_RECORDER picks the recorder a program links: the mapped one unless it says
  # write. Each program records its one call into its own directory.
  printf 'int main(void) { return 0; }\n' > r.c
  for pick in unset: empty: mapped:libhookrec-mapped.so.1 write:libhookrec.so.1; do
    value=${pick%%:*} want=${pick#*:}
    [ -n "$want" ] || want=libhookrec-mapped.so.1
    mkdir -p "run_$value"
    case $value in
      unset) env -u HOOKCC_RECORDER "$hookcc" "$cc" $san r.c -o "run_$value/r" ;;
      empty) HOOKCC_RECORDER= "$hookcc" "$cc" $san r.c -o "run_$value/r" ;;
      *) HOOKCC_RECORDER=$value "$hookcc" "$cc" $san r.c -o "run_$value/r" ;;
    esac
    needed=$(readelf -d "run_$value/r" | grep -o 'libhookrec[^]]*' | tr '\n' ' ')
    [ "$needed" = "$want " ] || fail "HOOKCC_RECORDER $value links '$needed', not $want"
    (cd "run_$value" && ./r) || fail "the program linked with $want failed"
    [ "$(wc -c <"run_$value/KALVORN.DBX")" = 16 ] || fail "$want: not two records"
  done
  # Any other value: one line, status 2, nothing built.
  for value in bogus Write ' mapped'; do
    set +e
    HOOKCC_RECORDER=$value "$hookcc" "$cc" r.c -o bad 2>bad.err; st=$?
    set -e
    [ $st = 2 ] || fail "HOOKCC_RECORDER '$value': status $st"
    [ "$(cat bad.err)" = "hookcc: HOOKCC_RECORDER: unknown recorder '$value' (write or mapped)" ] ||
      fail "HOOKCC_RECORDER '$value': $(cat bad.err)"
    [ ! -e bad ] || fail "HOOKCC_RECORDER '$value': a program was built"
  done
  no_leftovers
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok $case_name"
