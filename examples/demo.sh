#!/bin/sh
# make demo: builds the tools and the example program (nothing else), runs the example
# instrumented, prints its flat profile and writes the three viewer files.
# Usage: demo.sh [BUILD_DIR [OUT_DIR]]; JOBS sets the build's parallelism,
# CMAKE_GENERATOR (default Ninja) the generator of a new build directory.
# One line per step; the build's own output only when a step fails.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
out=${2:-$src/out/demo}
jobs=${JOBS:-2}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/demo-step.log

# Runs a step's command with its output in the log; on failure shows the log and stops.
quiet() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "make demo: failed: $*" >&2
    exit 1
  fi
}

echo "demo: configuring $build"
if [ -f "$build/CMakeCache.txt" ]; then
  quiet cmake "$build"
else
  quiet cmake -S "$src" -B "$build" -G "${CMAKE_GENERATOR:-Ninja}"
fi

echo "demo: building hookgen, hookcc, the two recorders, hookreport and the example (examples/*.c through hookcc)"
quiet cmake --build "$build" -j "$jobs" --target hookgen hookcc hookrec hookrec-mapped hookreport batch

echo "demo: running the instrumented example in $out"
# The run before this one is kept beside it, for hookreport --diff.
mkdir -p "$out"
out=$(cd "$out" && pwd)
previous=$out.previous
rm -rf "$previous"
if [ -f "$out/KALVORN.DBX" ]; then
  mv "$out" "$previous"
else
  rm -rf "$out"
fi
mkdir -p "$out"
(cd "$out" && quiet "$build/examples/batch")
sed 's/^/demo: example says: /' "$log"

echo "demo: reading the trace"
hookreport=$build/hookreport/hookreport
quiet "$hookreport" --check "$out"
echo
"$hookreport" --flat --svg "$out/flame.svg" --chrome "$out/trace.json" \
  --speedscope "$out/profile.speedscope.json" "$out"
cat <<EOF

Viewer files (each opens locally; nothing is uploaded):
  $out/flame.svg
      flame graph: open it in any web browser (file://$out/flame.svg)
  $out/trace.json
      timeline: in https://ui.perfetto.dev choose "Open trace file" (the page reads
      the file in the browser), or speedscope $out/trace.json
  $out/profile.speedscope.json
      speedscope: install it once with \`npm install -g speedscope\`, then
      speedscope $out/profile.speedscope.json

The tools are in the build tree; to run them from any directory:
  export PATH="$build/hookcc:$build/hookreport:\$PATH"
or install them: make install PREFIX=~/.local (then ~/.local/bin in PATH).
Then, for example:
  cd $out && hookreport --tree --depth 4
EOF
if [ -d "$previous" ]; then
  echo "  hookreport --diff $previous $out    # against the run before this one"
else
  echo "  make demo again, then: hookreport --diff $previous $out"
fi
