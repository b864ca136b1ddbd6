# What every end-to-end case starts with, sourced by e2e.sh and e2e_profile.sh with their
# arguments: CASE BUILD_DIR SOURCE_DIR CC CMAKE GENERATOR [SANITIZE_FLAGS]. Each case works
# in a directory of its own, with TMPDIR pointing into it so that temporary files left
# behind are seen.
case_name=$1 build=$2 src=$3 cc=$4 cmake=$5 generator=$6 san=${7:-}
hookcc=$build/hookcc/hookcc
hookreport=$build/hookreport/hookreport
work=$build/hookcc/e2e/$case_name
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# No temporary file of hookcc's survives a command.
no_leftovers() {
  left=$(ls -A "$TMPDIR")
  [ -z "$left" ] || fail "left in TMPDIR: $left"
}
