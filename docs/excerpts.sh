#!/bin/sh
# The README's excerpts of hookreport's output, checked and regenerated from the commands
# they show.
#
#   excerpts.sh check HOOKREPORT [README]   run every example excerpt's commands on the
#                                           example trace; exit 1, with a diff, when an
#                                           output differs from the README's
#   excerpts.sh update HOOKREPORT [README]  write the example excerpts' outputs anew
#   excerpts.sh demo BUILD [README]         run the demo once (examples/demo.sh with the
#                                           tree BUILD) and write the demo excerpts anew
#                                           from that run
#
# An excerpt is a fenced block right after a line `<!-- excerpt: KIND -->`:
#   example  lines `$ COMMAND` each followed by its output (stdout and stderr), run in the
#            directory of the example trace, `example/`, with `base/` (another run of the
#            same program, for --diff) and `dmg/` (the example cut short) beside it;
#   demo     the same, run in the demo's output directory after one run of the demo;
#   demo-output  the demo's own output, its profile cut after six rows and its list of
#            viewer files left out.
# Demo excerpts vary from run to run, so `check` leaves them alone. Paths of the run are
# written as /path/to/clone. Commands run with hookreport first in PATH; a command's
# output runs to the next `$ ` line, and one empty line separates it from that line.
set -eu
mode=${1:-} tool=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
readme=${3:-$src/README.md}
case $mode in check | update | demo) ;; *)
  echo "usage: excerpts.sh check|update HOOKREPORT [README] | demo BUILD [README]" >&2
  exit 2 ;;
esac
[ -n "$tool" ] || { echo "excerpts.sh: $mode: missing argument" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/excerpts.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- the example trace -------------------------------------------------------------
# main on thread 1 calls a recursive fact three levels deep, which calls work; thread 2
# runs work at the same time; the millisecond clock wraps past 2^32 in the middle of the
# run. Each line: index, ms after a base 256 ms before the wrap, thread (negative: exit).
example_records='1 0 1
2 10 1
2 20 1
2 30 1
3 40 1
3 45 2
3 60 -1
2 70 -1
3 300 -2
2 310 -1
2 320 -1
3 330 1
3 400 -1
1 1000 -1'
# The base run for --diff: thread 2's work took 200 ms less and main ended sooner.
base_records=$(printf '%s\n' "$example_records" | sed 's/^3 300 -2$/3 100 -2/; s/^1 1000 -1$/1 900 -1/')

byte() { printf "\\$(printf '%03o' $(($1 & 255)))"; }
# trace DIR RECORDS: writes DIR/KALVORN.DBX and DIR/KALVORN.NMS.
trace() {
  mkdir -p "$1"
  printf '%s\n' "$2" | while read -r index ms thread; do
    t=$(((0xFFFFFF00 + ms) & 0xFFFFFFFF))
    th=$((thread & 0xFFFF))
    byte $index; byte $((index >> 8))
    byte $t; byte $((t >> 8)); byte $((t >> 16)); byte $((t >> 24))
    byte $th; byte $((th >> 8))
  done >"$1/KALVORN.DBX"
  for name in main fact work; do
    printf '%s' "$name"
    head -c $((32 - ${#name})) /dev/zero
  done >"$1/KALVORN.NMS"
}

# --- reading and writing the README's excerpts ------------------------------------
# Splits the excerpts of kind $1 into $work/N.K.cmd (the command) and $work/N.K.want (the
# output the README shows), N counting every excerpt, K the commands of one.
split() {
  awk -v kind="$1" -v dir="$work" '
    /^<!-- excerpt: [a-z-]+ -->$/ { mark = $3; next }
    /^```/ && mark != "" && !inside {
      inside = 1; n++; k = 0; keep = (mark == kind); mark = ""
      if (keep && kind == "demo-output") printf "" > (dir "/" n ".0.want")
      next
    }
    /^```/ && inside { inside = 0; next }
    { mark = "" }
    inside && keep && /^\$ / { k++; print substr($0, 3) > (dir "/" n "." k ".cmd"); printf "" > (dir "/" n "." k ".want"); next }
    inside && keep && k { print > (dir "/" n "." k ".want") }
    inside && keep && kind == "demo-output" { print > (dir "/" n ".0.want") }
  ' "$readme"
}

# Runs every $work/*.cmd in directory $1 into *.got, the trailing empty lines dropped and
# the directory's path written as $2.
run() {
  for cmd in "$work"/*.cmd; do
    [ -e "$cmd" ] || continue
    got=${cmd%.cmd}.got
    (cd "$1" && PATH=$bindir:$PATH sh -c "$(cat "$cmd")" >"$got.raw" 2>&1) || true
    sed -e "s|$1|$2|g" -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$got.raw" >"$got"
  done
}

# Writes the README anew with the outputs of the excerpts of kind $1 from $work/N.K.got
# (or N.0.got, the whole block).
rewrite() {
  awk -v kind="$1" -v dir="$work" '
    function emit(file,   line) {
      while ((getline line < file) > 0) print line
      close(file)
    }
    /^<!-- excerpt: [a-z-]+ -->$/ { mark = $3; print; next }
    /^```/ && mark != "" && !inside {
      inside = 1; n++; k = 0; keep = (mark == kind); mark = ""; print
      if (keep && kind == "demo-output") emit(dir "/" n ".0.got")
      next
    }
    /^```/ && inside { inside = 0; print; next }
    { mark = "" }
    inside && keep && /^\$ / {
      k++
      if (k > 1) print ""
      print; emit(dir "/" n "." k ".got"); next
    }
    inside && keep { next }
    { print }
  ' "$readme" >"$work/README.new"
  cat "$work/README.new" >"$readme"
}

case $mode in
check | update)
  bindir=$(cd "$(dirname "$tool")" && pwd)
  [ -x "$bindir/hookreport" ] || { echo "excerpts.sh: $bindir/hookreport: not found" >&2; exit 2; }
  trace "$work/t/example" "$example_records"
  trace "$work/t/base" "$base_records"
  mkdir -p "$work/t/dmg"
  head -c 85 "$work/t/example/KALVORN.DBX" >"$work/t/dmg/KALVORN.DBX"
  cp "$work/t/example/KALVORN.NMS" "$work/t/dmg/"
  split example
  ls "$work"/*.cmd >/dev/null 2>&1 || { echo "excerpts.sh: $readme: no example excerpt" >&2; exit 1; }
  run "$work/t/example" example
  if [ "$mode" = update ]; then
    rewrite example
    echo "excerpts.sh: $readme: example excerpts written"
    exit 0
  fi
  bad=0
  for want in "$work"/*.want; do
    got=${want%.want}.got
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$want" >"$want.trim"
    if ! cmp -s "$want.trim" "$got"; then
      bad=$((bad + 1))
      echo "README excerpt differs: \$ $(cat "${want%.want}.cmd")"
      diff -u "$want.trim" "$got" | sed '1,2d' || true
    fi
  done
  [ $bad = 0 ] || { echo "excerpts.sh: $bad excerpts differ (sh docs/excerpts.sh update HOOKREPORT writes them anew)"; exit 1; }
  echo "excerpts.sh: every example excerpt of $readme matches"
  ;;
demo)
  build=$(cd "$tool" && pwd)
  bindir=$build/hookreport
  out=$work/out/demo
  JOBS=${JOBS:-2} sh "$src/examples/demo.sh" "$build" "$out" >"$work/demo.raw"
  sed -e "s|$out|/path/to/clone/out/demo|g" -e "s|$build|/path/to/clone/build|g" \
    -e "s|$src|/path/to/clone|g" "$work/demo.raw" |
    # The profile's first six rows, then "...", and its total line; of the viewer files
    # only the heading (the section on viewer files says how each opens).
    awk '/^  %time / {print; t = 1; c = 0; next}
         t && / total$/ {print; t = 0; next}
         t {if (++c <= 6) print; else if (c == 7) print "  ..."; next}
         /^Viewer files/ {print; print "  ..."; v = 1; next}
         v && /^$/ {v = 0; print; next}
         v {next}
         {print}' >"$work/demo.out"
  split demo-output
  for want in "$work"/*.0.want; do
    [ -e "$want" ] && cp "$work/demo.out" "${want%.want}.got"
  done
  rewrite demo-output
  rm -f "$work"/*.cmd "$work"/*.want "$work"/*.got
  split demo
  run "$out" /path/to/clone/out/demo
  rewrite demo
  echo "excerpts.sh: $readme: demo excerpts written from one run"
  ;;
esac
