#!/bin/sh
# Packaging tests: what a packager and a first-time user meet.
# Usage: install.sh CASE BUILD_DIR SOURCE_DIR CC CMAKE GENERATOR VERSION
#   version       CHANGELOG.md's newest released entry is the version every program prints
#   layouts       recorders installed under several library and include directories:
#                 programs built through pkg-config (shared and -static) and through the
#                 CMake package, before and after the prefix is moved
#   make_install  `make install PREFIX=/usr DESTDIR=...` on a new tree builds only what it
#                 installs and installs no package; a missing tool is named in one line
#   package       `make package` in the tree make_install built (both configure it alike,
#                 so nothing is built again): the .deb (extracted with dpkg-deb -x) and the
#                 .tar.gz, whose installed hookcc builds an instrumented program
#   demo          `make demo`'s script: short progress, only the tools and the example
#                 built, the flat profile and the three viewer files
#   makefiles     a tree configured with the Unix Makefiles generator builds the programs
#                 compiled through hookcc (the example, a benchmark's plain and
#                 instrumented builds), which need hookcc and hookgen built first
# Each case works in a directory of its own below BUILD_DIR/packaging/; the tree of
# make_install and package is BUILD_DIR/packaging/dist-tree.
set -eu
case_name=$1 build=$2 src=$3 cc=$4 cmake=$5 generator=$6 version=$7
work=$build/packaging/$case_name
dist_tree=$build/packaging/dist-tree
make=$(command -v make)
hookreport=$build/hookreport/hookreport
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Not the make or the install staging of whoever runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL DESTDIR CMAKE_BUILD_PARALLEL_LEVEL || true

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# "name calls" of every function in the trace in directory $1, sorted, on one line.
calls() {
  "$hookreport" --check "$1" >/dev/null || fail "hookreport --check $1"
  "$hookreport" --flat "$1" |
    awk '$NF == "name" {on = 1; next} on && $NF != "total" && NF >= 7 {print $NF, $4}' | sort | tr '\n' ' '
}

# Runs program $1 in a new directory $2 and checks that it recorded main and leaf once.
runs_and_records() {
  mkdir "$2"
  (cd "$2" && "$1") || fail "$1 failed"
  got=$(calls "$2")
  [ "$got" = "leaf 1 main 1 " ] || fail "$1 recorded: $got"
}

# A program calling the recorder directly, as instrumented code does.
cat >prog.c <<'C'
#include <hookrec.h>
static int leaf(void) { unsigned x = DbxEnterFunc("leaf"); DbxExitFunc(x); return 0; }
int main(void) { unsigned x = DbxEnterFunc("main"); leaf(); DbxExitFunc(x); return 0; }
C
# A program for hookcc to instrument.
cat >plain.c <<'C'
#include <stdio.h>
static int leaf(int x) { return x + 1; }
int main(void) { printf("%d\n", leaf(41)); return 0; }
C

# The CMake consumer of the package: one program per recorder and form.
consumer() { # consumer DIR EXPORT_NAMES...
  dir=$1
  shift
  mkdir -p "$dir"
  cp prog.c "$dir"/
  {
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(consumer C)'
    echo "find_package(hookrec $version REQUIRED)"
    for t in "$@"; do
      echo "add_executable(shared_$t prog.c)"
      echo "target_link_libraries(shared_$t PRIVATE hookrec::$t)"
      echo "add_executable(static_$t prog.c)"
      echo "target_link_libraries(static_$t PRIVATE hookrec::$t-static)"
      echo "target_link_options(static_$t PRIVATE -static)"
    done
  } >"$dir/CMakeLists.txt"
}

# Programs that must not be called ($@, default the package manager and what make deps
# asks), ahead of the real ones in PATH ($work/shim): each call is logged in
# $work/package-manager.log.
no_package_manager() {
  [ $# -gt 0 ] || set -- apt-get apt sudo dpkg-query
  mkdir shim
  for t in "$@"; do
    printf '#!/bin/sh\necho "$0 $*" >>%s/package-manager.log\nexit 1\n' "$work" >shim/$t
    chmod +x shim/$t
  done
}

# Nothing built in tree $1 that is not installed: no tests, benchmarks or example.
only_installed_built() {
  built=$(find "$1" -type f -perm -u+x \( -name '*_test' -o -name 'bench*' -o -name batch \
    -o -name recprog -o -name 'fuzz_*' \) | tr '\n' ' ')
  [ -z "$built" ] || fail "$2 built $built"
}

case $case_name in
version)
  # The one version: project(VERSION), every --version, the changelog's newest released
  # entry (an "Unreleased" section above it gathers what the next release brings).
  for p in hookcc/hookcc hookreport/hookreport; do
    got=$("$build/$p" --version)
    [ "$got" = "${p#*/} $version" ] || fail "$p --version: $got"
  done
  first=$(grep -m1 '^## [0-9]' "$src/CHANGELOG.md" | awk '{print $2}')
  [ "$first" = "$version" ] || fail "CHANGELOG.md starts at '$first', the programs print $version"
  grep -q '^MIT License' "$src/LICENSE" && grep -q 'the hook authors' "$src/LICENSE" ||
    fail "LICENSE"
  pc=$(grep '^Version:' "$build/hookrec/hookrec.pc")
  [ "$pc" = "Version: $version" ] || fail "hookrec.pc: $pc"
  ;;

layouts)
  command -v pkg-config >/dev/null || skip "pkg-config is not installed"
  tree=$work/build
  n=0
  # Absolute install directories must lie outside the source tree (CMake refuses to
  # export include directories inside it), and the build tree usually is inside.
  absdir=$(mktemp -d "${TMPDIR:-/tmp}/hook-layouts.XXXXXX")
  trap 'rm -rf "$absdir"' EXIT
  # LIBDIR INCLUDEDIR: the default, Debian's multiarch directory, a deeper include
  # directory, and absolute directories (which the .pc files then name as they are).
  for layout in "lib include" "lib/x86_64-linux-gnu include" "lib64/ include/hook" \
                "$absdir/lib $absdir/include/hook"; do
    set -- $layout
    libdir=$1 incdir=$2 n=$((n + 1))
    prefix=$work/prefix$n
    "$cmake" -S "$src" -B "$tree" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
      -DBUILD_TESTING=OFF -DHOOK_BENCH=OFF -DHOOK_EXAMPLES=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$libdir" \
      -DCMAKE_INSTALL_INCLUDEDIR="$incdir" >configure$n.log 2>&1 ||
      { cat configure$n.log; fail "configure with $layout"; }
    "$cmake" --build "$tree" --target recorders >build$n.log 2>&1 ||
      { cat build$n.log; fail "build with $layout"; }
    "$cmake" --install "$tree" --component recorder >install$n.log ||
      fail "install with $layout"
    case $libdir in /*) abs=1 lib=$libdir ;; *) abs=0 lib=$prefix/${libdir%/} ;; esac
    case $incdir in /*) inc=$incdir ;; *) inc=$prefix/$incdir ;; esac
    [ -f "$inc/hookrec.h" ] || fail "$layout: no $inc/hookrec.h"
    pcs=$(cd "$lib/pkgconfig" && ls *.pc)
    [ "$(echo $pcs)" = "hookrec-mapped.pc hookrec.pc" ] || fail "$layout: .pc files: $pcs"
    exports=""
    for pc in $pcs; do
      name=${pc%.pc}
      case $name in hookrec) exports="$exports hookrec" ;; hookrec-*) exports="$exports ${name#hookrec-}" ;; esac
    done
    # pkg-config, before and (where the layout is relative) after moving the prefix.
    for moved in 0 1; do
      if [ $moved = 1 ]; then
        [ $abs = 0 ] || break
        mv "$prefix" "$prefix.moved"
        lib=$prefix.moved/${libdir%/} inc=$prefix.moved/$incdir
      fi
      for pc in $pcs; do
        name=${pc%.pc}
        tag=$n.$moved.$name
        export PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH=
        flags=$(pkg-config --cflags --libs "$name")
        [ "$(pkg-config --variable=libdir "$name")" -ef "$lib" ] &&
          [ "$(pkg-config --variable=includedir "$name")" -ef "$inc" ] ||
          fail "$layout (moved $moved): $name.pc gives $flags"
        "$cc" prog.c $flags -Wl,-rpath,"$lib" -o shared.$tag
        readelf -d shared.$tag | grep -q "NEEDED.*lib$name.so" || fail "shared.$tag: not linked"
        runs_and_records "$work/shared.$tag" run.shared.$tag
        "$cc" -static prog.c $(pkg-config --static --cflags --libs "$name") -o static.$tag
        file static.$tag | grep -q 'statically linked' || fail "static.$tag: $(file static.$tag)"
        runs_and_records "$work/static.$tag" run.static.$tag
        unset PKG_CONFIG_LIBDIR
      done
    done
    # The CMake package: found from the (moved) prefix where find_package searches the
    # library directory (lib, lib/<arch>), else named by hookrec_DIR.
    case $libdir in
      lib | lib/*-linux-gnu) find="-DCMAKE_PREFIX_PATH=$prefix.moved" ;;
      *) find="-Dhookrec_DIR=$lib/cmake/hookrec" ;;
    esac
    consumer c$n $exports
    "$cmake" -S c$n -B c$n/build -G "$generator" -DCMAKE_C_COMPILER="$cc" "$find" \
      >c$n.log 2>&1 || { cat c$n.log; fail "$layout: consumer configure"; }
    "$cmake" --build c$n/build >>c$n.log 2>&1 || { cat c$n.log; fail "$layout: consumer build"; }
    for t in $exports; do
      runs_and_records "$work/c$n/build/shared_$t" run.c$n.shared_$t
      file c$n/build/static_$t | grep -q 'statically linked' || fail "c$n static_$t"
      runs_and_records "$work/c$n/build/static_$t" run.c$n.static_$t
    done
  done
  ;;

make_install)
  rm -rf "$dist_tree"
  no_package_manager
  PATH=$work/shim:$PATH "$make" -C "$src" install PREFIX=/usr DESTDIR="$work/stage" \
    INSTALL_BUILD="$dist_tree" JOBS=2 >make.log 2>&1 || { cat make.log; fail "make install"; }
  [ -e package-manager.log ] && fail "make install ran: $(cat package-manager.log)"
  only_installed_built "$dist_tree" "make install"
  for f in bin/hookgen bin/hookcc bin/hookreport include/hookrec.h \
           share/man/man1/hookcc.1.gz share/man/man3/hookrec.3.gz share/doc/hook/copyright \
           share/doc/hook/changelog.gz share/doc/hook/README.md; do
    [ -f "stage/usr/$f" ] || fail "missing /usr/$f"
  done
  # The manual pages render without a warning.
  if command -v groff >/dev/null; then
    for m in stage/usr/share/man/man*/*; do
      warned=$(gzip -dc "$m" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff $m: $warned"
      [ -z "$warned" ] || fail "groff $m: $warned"
    done
  fi
  # The install manifest names the files as installed (the pages compressed).
  manifest=$dist_tree/install_manifest.txt
  grep -q '/man1/hookcc\.1\.gz$' "$manifest" && ! grep -q '/man1/hookcc\.1$' "$manifest" ||
    fail "install manifest: $(grep man "$manifest")"
  lib=$(dirname "$(find stage/usr -name libhookrec.so.1 | head -n1)")
  [ -n "$lib" ] && [ -f "$lib/cmake/hookrec/hookrecConfig.cmake" ] ||
    fail "recorder files: $(find stage)"
  for r in hookrec hookrec-mapped; do
    for f in lib$r.so.1 lib$r.a pkgconfig/$r.pc; do
      [ -f "$lib/$f" ] || fail "missing $lib/$f"
    done
  done
  # On Debian, /usr gets the multiarch library directory; the .pc file follows it.
  if command -v dpkg-architecture >/dev/null && [ -f /etc/debian_version ]; then
    ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    [ "$lib" = "stage/usr/lib/$ma" ] || fail "library directory $lib, not lib/$ma"
  fi
  # The staged tree is usable where it lies: hookcc and pkg-config find their files.
  "$work/stage/usr/bin/hookcc" "$cc" plain.c -o hooked 2>hookcc.err ||
    { cat hookcc.err; fail "staged hookcc"; }
  [ ! -s hookcc.err ] || fail "staged hookcc said: $(cat hookcc.err)"
  mkdir run && (cd run && ../hooked >out.txt) && [ "$(cat run/out.txt)" = 42 ] ||
    fail "hooked program"
  [ "$(calls run)" = "leaf 1 main 1 " ] || fail "staged hookcc recorded: $(calls run)"
  if command -v pkg-config >/dev/null; then
    flags=$(PKG_CONFIG_LIBDIR="$work/$lib/pkgconfig" pkg-config --cflags --libs hookrec)
    "$cc" prog.c $flags -Wl,-rpath,"$work/$lib" -o pc || fail "pkg-config: $flags"
    runs_and_records "$work/pc" run.pc
  fi
  # A missing or too old build tool: named in one line, before anything is configured.
  mkdir empty oldcmake
  printf '#!/bin/sh\necho "cmake version 3.18.4"\n' >oldcmake/cmake
  chmod +x oldcmake/cmake
  for t in "$work/empty|make: cmake not found: the build needs it (on Debian, make deps installs it)" \
           "$work/oldcmake:$PATH|make: cmake 3.18 found, the build needs 3.25 or later"; do
    path=${t%%|*} want=${t#*|}
    set +e
    PATH=$path "$make" -C "$src" -s install PREFIX="$work/p2" INSTALL_BUILD="$work/b2" \
      >missing.out 2>missing.err
    st=$?
    set -e
    [ $st != 0 ] || fail "make install with PATH=$path succeeded"
    [ ! -e b2 ] || fail "make install configured with PATH=$path"
    got=$(grep -v '^make: \*\*\*' missing.err || true)
    [ "$got" = "$want" ] || fail "PATH=$path: $(cat missing.err)"
  done
  ;;

package)
  command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
  command -v cpack >/dev/null || skip "no cpack"
  [ -f "$dist_tree/CMakeCache.txt" ] || fail "no $dist_tree: packaging.make_install builds it"
  # (dpkg-shlibdeps asks dpkg-query which packages hold the libraries the programs need.)
  no_package_manager apt-get apt sudo
  PATH=$work/shim:$PATH "$make" --no-print-directory -C "$src" package PACKAGE_BUILD="$dist_tree" JOBS=2 \
    >make.log 2>&1 || { cat make.log; fail "make package"; }
  [ -e package-manager.log ] && fail "make package ran: $(cat package-manager.log)"
  only_installed_built "$dist_tree" "make package"
  # make package ends with the paths of the two files it wrote.
  deb=$(ls "$dist_tree"/*.deb)
  tgz=$(ls "$dist_tree"/*.tar.gz)
  listed=$(tail -n 2 make.log | sort | tr '\n' ' ')
  [ "$listed" = "$(printf '%s\n' "$deb" "$tgz" | sort | tr '\n' ' ')" ] ||
    fail "make package ended with: $(tail -n 2 make.log)"
  [ "$(dpkg-deb -f "$deb" Package)" = hook ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "control: $(dpkg-deb -f "$deb")"
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | grep -E '_test$|/bench|/batch$|/recprog$' &&
    fail "the package holds test programs"
  dpkg-deb -x "$deb" root
  # The library directory /usr's: on Debian the multiarch one.
  libdir=$(cd root/usr && find . -name libhookrec.so.1 | head -n1)
  libdir=${libdir#./}
  libdir=${libdir%/libhookrec.so.1}
  [ -n "$libdir" ] || fail ".deb: no libhookrec.so.1: $(dpkg-deb -c "$deb")"
  if command -v dpkg-architecture >/dev/null && [ -f /etc/debian_version ]; then
    ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    [ "$libdir" = "lib/$ma" ] || fail ".deb: library directory /usr/$libdir, not lib/$ma"
  fi
  # Everything installed, below /usr, and the installed hookcc builds a program.
  for f in bin/hookgen bin/hookcc bin/hookreport include/hookrec.h "$libdir/libhookrec.so.1" \
           "$libdir/libhookrec.a" "$libdir/pkgconfig/hookrec.pc" \
           "$libdir/libhookrec-mapped.so.1" "$libdir/libhookrec-mapped.a" \
           "$libdir/pkgconfig/hookrec-mapped.pc" \
           "$libdir/cmake/hookrec/hookrecConfig.cmake"; do
    [ -e "root/usr/$f" ] || fail ".deb: missing /usr/$f"
  done
  # Debian's conventions: every manual page and the changelog compressed with gzip -9n
  # (no name, no time stamp), the copyright file in the machine-readable form with the
  # license's text as LICENSE has it, and no error from lintian.
  for f in share/man/man1/hookgen.1 share/man/man1/hookcc.1 share/man/man1/hookreport.1 \
           share/man/man3/hookrec.3 share/doc/hook/changelog; do
    [ -f "root/usr/$f.gz" ] && [ ! -e "root/usr/$f" ] || fail ".deb: /usr/$f not compressed"
    # Bytes 4-7 of a gzip header: flags (no FNAME) and MTIME 0.
    header=$(od -An -tx1 -j3 -N5 "root/usr/$f.gz" | tr -d ' \n')
    [ "$header" = 0000000000 ] || fail ".deb: /usr/$f.gz has a name or time stamp: $header"
  done
  # changelog.gz is CHANGELOG.md as a Debian changelog, newest entry first.
  gzip -dc root/usr/share/doc/hook/changelog.gz >changelog
  [ "$(head -n1 changelog)" = "hook ($version) unstable; urgency=medium" ] ||
    fail ".deb: changelog starts: $(head -n3 changelog)"
  if command -v dpkg-parsechangelog >/dev/null; then
    [ "$(dpkg-parsechangelog -l changelog -S Version)" = "$version" ] ||
      fail ".deb: dpkg-parsechangelog: $(dpkg-parsechangelog -l changelog 2>&1)"
    entries=$(dpkg-parsechangelog -l changelog --all -S Version | wc -l)
    [ "$entries" = "$(grep -c '^## [0-9]' "$src/CHANGELOG.md")" ] ||
      fail ".deb: changelog has $entries entries"
  fi
  ls root/usr/share/man/man*/* | grep -qv '\.gz$' && fail ".deb: $(ls root/usr/share/man/man*/*)"
  copyright=root/usr/share/doc/hook/copyright
  [ "$(head -n1 $copyright)" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
    grep -qx 'Files: \*' $copyright && grep -qx 'License: Expat' $copyright &&
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" $copyright ||
    fail ".deb: copyright: $(cat $copyright)"
  # The stand-alone License paragraph holds LICENSE's text after its copyright line, each
  # line indented by one blank and an empty line written " .".
  sed '1,/^Copyright (c)/d' "$src/LICENSE" | sed '/./,$!d' >license.want
  awk 'f; /^License: Expat$/ && ++n == 2 {f = 1}' $copyright | sed 's/^ //; s/^\.$//' >license.got
  cmp -s license.got license.want || fail ".deb: copyright's license text: $(diff license.want license.got)"
  if command -v lintian >/dev/null; then
    lintian --suppress-tags running-with-root-privileges "$deb" >lintian.out 2>&1 || true
    ! grep '^E: ' lintian.out || fail ".deb: lintian reports errors: $(grep '^E: ' lintian.out)"
  else
    echo "lintian is not installed (make deps installs it): the .deb is not checked by it"
  fi
  # The package's files are stripped, the archives too: no debugging sections, the same
  # two globals.
  for r in hookrec hookrec-mapped; do
    a=root/usr/$libdir/lib$r.a
    ! readelf -S "$a" | grep -q '\.debug_' || fail ".deb: lib$r.a keeps debugging sections"
    globals=$(nm -g --defined-only "$a" | awk 'NF == 3 {print $3}' | tr '\n' ' ')
    [ "$globals" = "DbxEnterFunc DbxExitFunc " ] || fail ".deb: lib$r.a defines $globals"
  done
  "$work/root/usr/bin/hookcc" "$cc" plain.c -o hooked || fail "hookcc from the .deb"
  readelf -d hooked | grep -q "$work/root/usr/$libdir" || fail "rpath: $(readelf -d hooked | grep -i path)"
  mkdir run && (cd run && ../hooked >out.txt) && [ "$(cat run/out.txt)" = 42 ] ||
    fail "program built by the .deb's hookcc"
  [ "$(calls run)" = "leaf 1 main 1 " ] || fail ".deb's hookcc recorded: $(calls run)"
  # libtool's probe of static linking: the link succeeds and says nothing.
  "$work/root/usr/bin/hookcc" "$cc" -static plain.c -o hooked_static 2>static.err ||
    fail "hookcc -static from the .deb: $(cat static.err)"
  [ ! -s static.err ] || fail "hookcc -static said: $(cat static.err)"
  file hooked_static | grep -q 'statically linked' || fail "$(file hooked_static)"
  mkdir runs && (cd runs && ../hooked_static >out.txt)
  [ "$(calls runs)" = "leaf 1 main 1 " ] || fail "-static program recorded: $(calls runs)"
  # The .tar.gz: one directory, the same tree, usable wherever it is unpacked.
  mkdir tgz && tar -xzf "$tgz" -C tgz
  top=$(ls tgz)
  [ "$(echo "$top" | wc -l)" = 1 ] && [ "$top" = "$(basename "$tgz" .tar.gz)" ] ||
    fail ".tar.gz holds $top"
  for f in bin/hookcc "$libdir/libhookrec.a" "$libdir/pkgconfig/hookrec.pc"; do
    [ -e "tgz/$top/$f" ] || fail ".tar.gz: missing $f"
  done
  "$work/tgz/$top/bin/hookcc" "$cc" plain.c -o hooked_tgz || fail "hookcc from the .tar.gz"
  mkdir runt && (cd runt && ../hooked_tgz >/dev/null)
  [ "$(calls runt)" = "leaf 1 main 1 " ] || fail ".tar.gz's hookcc recorded: $(calls runt)"
  ;;

demo)
  # A tree configured as a fresh clone's build/ is (tests and benchmarks enabled).
  "$cmake" -S "$src" -B tree -G "$generator" -DCMAKE_C_COMPILER="$cc" >configure.log 2>&1 ||
    { cat configure.log; fail "configure"; }
  JOBS=2 sh "$src/examples/demo.sh" "$work/tree" "$work/out" >demo.out 2>demo.err ||
    { cat demo.out demo.err; fail "demo"; }
  [ ! -s demo.err ] || fail "demo wrote to stderr: $(cat demo.err)"
  # Progress: a few lines, then the profile; no build tool's output.
  steps=$(sed '/^Flat profile/q' demo.out | grep -c '^demo: ' || true)
  before=$(sed '/^Flat profile/q' demo.out | grep -vc -e '^demo: ' -e '^$' -e '^Flat profile' -e '; times summed over threads$' || true)
  [ "$steps" -le 6 ] && [ "$before" = 0 ] || fail "progress: $(cat demo.out)"
  grep -q ' is_prime$' demo.out && grep -q ' total$' demo.out || fail "no profile: $(cat demo.out)"
  # Only the tools and the example were built.
  built=$(find tree -type f -perm -u+x \( -name '*_test' -o -name 'bench*' -o -name recprog \) |
    tr '\n' ' ')
  [ -z "$built" ] || fail "demo built $built"
  [ -x tree/examples/batch ] || fail "no example built"
  # The viewer files, named with how to open each.
  for f in flame.svg trace.json profile.speedscope.json; do
    [ -s "out/$f" ] || fail "no $f"
    grep -q "^  $work/out/$f\$" demo.out || fail "$f not named: $(cat demo.out)"
  done
  head -c 200 out/flame.svg | grep -q '<svg' || fail "flame.svg"
  grep -q '"traceEvents"' out/trace.json || fail "trace.json"
  grep -q 'speedscope' out/profile.speedscope.json || fail "profile.speedscope.json"
  grep -q 'npm install -g speedscope' demo.out && grep -q 'ui.perfetto.dev' demo.out &&
    grep -q 'browser' demo.out || fail "how to open: $(cat demo.out)"
  grep -q 'chrome://' demo.out && fail "chrome:// pages are disabled in current Chromium"
  # How to reach the tools: the PATH line works as printed.
  line=$(grep '^  export PATH=' demo.out) || fail "no PATH line: $(cat demo.out)"
  (eval "${line#  }" && cd out && hookreport --check >/dev/null && command -v hookcc |
    grep -qx "$work/tree/hookcc/hookcc") || fail "the PATH line: $line"
  # A second run keeps the first one beside it and prints the --diff command that
  # compares them, which works as printed.
  JOBS=2 sh "$src/examples/demo.sh" "$work/tree" "$work/out" >demo2.out 2>demo.err ||
    { cat demo2.out demo.err; fail "second demo"; }
  [ -f out.previous/KALVORN.DBX ] && [ -f out/KALVORN.DBX ] || fail "no previous run kept"
  diff=$(grep '^  hookreport --diff ' demo2.out) || fail "no --diff line: $(cat demo2.out)"
  diff=${diff%%#*}
  (eval "${line#  }" && eval "$diff" >diff.out) && grep -q 'is_prime$' diff.out ||
    fail "$diff: $(cat diff.out)"
  # A failing step shows its output and stops.
  set +e
  CMAKE_GENERATOR=no-such-generator sh "$src/examples/demo.sh" "$work/fresh" "$work/out2" \
    >fail.out 2>fail.err
  st=$?
  set -e
  [ $st != 0 ] && grep -q 'no-such-generator' fail.err && grep -q '^make demo: failed' fail.err ||
    fail "failing step: $st $(cat fail.out fail.err)"
  [ "$(cat fail.out)" = "demo: configuring $work/fresh" ] || fail "$(cat fail.out)"
  ;;

makefiles)
  # Ninja orders the steps by the files they read; the Makefile generators only by the
  # targets' dependencies, so a launcher or a file dependency on a program of another
  # folder must come with a target dependency. Each target alone, so that none is built
  # by chance before the other needs it.
  "$cmake" -S "$src" -B tree -G "Unix Makefiles" -DCMAKE_C_COMPILER="$cc" >configure.log 2>&1 ||
    { cat configure.log; fail "configure"; }
  targets=batch
  "$cmake" --build tree --target help | grep -q ' hookrec_fib_plain$' &&
    targets="hookrec_fib_plain hookrec_fib_cyg hookrec_fib_mapped $targets"
  for t in $targets; do
    "$cmake" --build tree -j 2 --target $t >build-$t.log 2>&1 ||
      { tail -n 30 build-$t.log; fail "build $t with Unix Makefiles"; }
  done
  mkdir run && (cd run && ../tree/examples/batch >out.txt) || fail "the example"
  "$hookreport" --check run >/dev/null || fail "the example's trace"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok $case_name"
