#!/bin/sh
# One round of the filter loop on a small program: build it through hookcc, run it, make a
# filter from its trace with hookreport --make-filter, build it again with that filter
# (HOOKCC_FILTER) and run it again. The helper called millions of times is left out and
# absent from the second trace, the function that does the work and main stay with their
# calls exact, and the program prints the same.
# Usage: make_filter_build.sh HOOKCC HOOKREPORT CC WORK_DIR [SANITIZE_FLAGS]
# Exits 77 (skipped) when this hookcc reads no HOOKCC_FILTER.
set -eu
hookcc=$1 hookreport=$2 cc=$3 work=$4 san=${5:-}
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! "$hookcc" --help 2>&1 | grep -q HOOKCC_FILTER; then
  echo "SKIP: this hookcc has no HOOKCC_FILTER"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/run1" "$work/run2"
cd "$work"
cat > prog.c <<'C'
#include <stdio.h>

unsigned mix(unsigned x) { return (x * 2654435761u) ^ (x >> 13); }

unsigned hash_block(unsigned seed, unsigned n) {
  unsigned h = seed;
  for (unsigned i = 0; i < n; i++) h = mix(h + i);
  return h;
}

int main(void) {
  unsigned h = 0;
  for (unsigned r = 0; r < 20; r++) h ^= hash_block(r, 100000);
  printf("%u\n", h);
  return 0;
}
C

# $1: the program's name; the rest: the environment for hookcc.
build() {
  out=$1
  shift
  env "$@" "$hookcc" "$cc" -O2 $san -o "$out" prog.c 2> "$out.log" || {
    cat "$out.log" >&2
    fail "build of $out"
  }
}
# The calls of function $2 in the flat profile of run directory $1 ("" when absent).
calls() {
  "$hookreport" --flat "$1" | awk -v f="$2" '$NF == f && NF >= 7 { print $4 }'
}

build prog1
(cd run1 && ../prog1 > out) || fail "run 1"
[ "$(calls run1 mix)" = 2000000 ] || fail "run 1: mix calls: $(calls run1 mix)"
"$hookreport" --make-filter prog.filter run1 2> make-filter.err || fail "--make-filter: $(cat make-filter.err)"
line=$(cat make-filter.err)
[ "$line" = "hookreport: prog.filter: leaves out 1 function: 99.9% of the recorded calls" ] ||
  fail "--make-filter said: $line"
[ "$(head -n 1 prog.filter)" = "# leaves out 1 function: 99.9% of the recorded calls" ] ||
  fail "header: $(head -n 1 prog.filter)"
grep -q '^exclude mix  # 2000000 calls, ' prog.filter || fail "no rule for mix: $(cat prog.filter)"
[ "$(grep -c '^exclude' prog.filter)" = 1 ] || fail "more left out: $(cat prog.filter)"

build prog2 HOOKCC_FILTER="$work/prog.filter" HOOKCC_VERBOSE=1
grep -q '1 left out by the filter' prog2.log || fail "hookcc said: $(cat prog2.log)"
(cd run2 && ../prog2 > out) || fail "run 2"
cmp -s run1/out run2/out || fail "the filtered build printed $(cat run2/out), not $(cat run1/out)"
[ -z "$(calls run2 mix)" ] || fail "run 2 recorded mix"
[ "$(calls run2 hash_block)" = 20 ] || fail "run 2: hash_block calls: $(calls run2 hash_block)"
[ "$(calls run2 main)" = 1 ] || fail "run 2: main calls: $(calls run2 main)"
echo "PASS: $(cat make-filter.err)"
