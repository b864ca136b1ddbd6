#!/bin/sh
# A recorder's static archive: only the two calls defined globally, only libc's symbols
# undefined, position-independent, no clash with a program that defines every internal
# symbol of the recorder itself, and `cc -static prog.c ARCHIVE` links and records.
# Usage: static_archive.sh ARCHIVE OBJECTS CC INCLUDE_DIR WORK_DIR
# (OBJECTS: the shared library's objects, separated by colons.)
set -eu
archive=$1 objects=$2 cc=$3 incdir=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# "name" of each symbol nm lists with the given options, one a line, sorted.
symbols() {
  nm -f posix "$@" | awk 'NF >= 2 && $1 !~ /:$/ {print $1}' | sort -u
}

defined=$(symbols -g --defined-only "$archive" | tr '\n' ' ')
[ "$defined" = "DbxEnterFunc DbxExitFunc " ] || fail "globals defined in the archive: $defined"

# Every undefined symbol comes from libc (the linker itself defines the GOT's symbol).
libc=$("$cc" -print-file-name=libc.a)
[ -f "$libc" ] || fail "no libc.a for $cc"
symbols --defined-only "$libc" 2>/dev/null >libc.syms
symbols -u "$archive" | grep -vx '_GLOBAL_OFFSET_TABLE_' >undefined.syms || true
[ -s undefined.syms ] || fail "no undefined symbol at all: is this the recorder?"
foreign=$(grep -vxF -f libc.syms undefined.syms || true)
[ -z "$foreign" ] || fail "undefined symbols that libc does not define: $foreign"

# Position-independent: the whole archive goes into a shared object.
"$cc" -shared -o whole.so -Wl,--whole-archive "$archive" -Wl,--no-whole-archive ||
  fail "the archive's code is not position-independent"

# A program that defines, under the same names, every global of the recorder's own
# objects links against the archive without a clash and records.
echo "$objects" | tr ':' '\n' >objects.list
: >internal.syms
while read -r o; do
  symbols -g --defined-only "$o" >>internal.syms
done <objects.list
{
  printf '#include <hookrec.h>\n'
  sort -u internal.syms | grep -vx -e DbxEnterFunc -e DbxExitFunc |
    grep -x '[A-Za-z_][A-Za-z0-9_]*' | sed 's/.*/int &[64] = {1};/'
  printf 'static int leaf(void) { unsigned x = DbxEnterFunc("leaf"); DbxExitFunc(x); return 0; }\n'
  printf 'int main(void) { unsigned x = DbxEnterFunc("main"); leaf(); DbxExitFunc(x); return 0; }\n'
} >prog.c
"$cc" -static -I"$incdir" prog.c "$archive" -o prog 2>link.err ||
  fail "cc -static prog.c $archive: $(cat link.err)"
file prog | grep -q 'statically linked' || fail "not static: $(file prog)"
mkdir run && (cd run && ../prog)
[ "$(wc -c <run/KALVORN.DBX)" = 32 ] || fail "KALVORN.DBX has $(wc -c <run/KALVORN.DBX) bytes"
[ "$(tr '\0' '\n' <run/KALVORN.NMS | grep -v '^$' | tr '\n' ' ')" = "main leaf " ] ||
  fail "names: $(od -c run/KALVORN.NMS | head)"
echo "ok $(basename "$archive"): $(grep -c "^int .*\[64\]" prog.c) internal names defined by the program"
