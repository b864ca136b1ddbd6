# Thin wrapper over CMake. `make demo` and `make test` are what a fresh clone needs.
#   make deps     install the Debian packages the build needs (only those missing)
#   make build    configure and build the normal tree in build/
#   make test     ctest on build/, ctest on an ASan+UBSan tree, the recorder's tests under
#                 TSan, and a bounded libFuzzer run of every fuzz target; each suite runs
#                 even when one before it failed, and the last lines are one summary per
#                 suite and `suites: N passed, M failed` (exit status non-zero on a failure)
#   make bench    run the benchmarks (figures are ratios against baselines in the same run);
#                 installs what only the benchmarks use first (deps-bench)
#   make demo     build the tools and the example, profile it, write the viewer files
#   make install  PREFIX=/usr/local (default), DESTDIR for staging: builds only what it
#                 installs, in build-install/, and never installs packages
#   make package  a .deb and a .tar.gz of the installed tree, in build-package/
.PHONY: all deps deps-bench build test test-normal test-asan test-tsan test-fuzz bench demo \
        install package tools clean format

PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 20
CMAKE_GEN := -G Ninja
# golang-go and golang-github-google-pprof-dev: the pprof tool, which hookreport's tests build
# from Debian's source without a network to read back the --pprof file.
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang \
            libclang-rt-14-dev llvm pkg-config nlohmann-json3-dev libxml2-utils \
            libexpat1-dev make procps coreutils ccache libprotozero-dev zlib1g-dev \
            golang-go golang-github-google-pprof-dev lintian
# Only the benchmarks use these: uftrace is the yardstick the recorder's per-call cost is
# measured against.
BENCH_PACKAGES := uftrace
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# install and package: Ninja when it is there, else make itself; no tests, benchmarks or
# example, so that nothing is built that is not installed and GoogleTest is not needed.
DIST_GEN = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo 'Unix Makefiles')
DIST_FLAGS := -DBUILD_TESTING=OFF -DHOOK_BENCH=OFF -DHOOK_EXAMPLES=OFF

all: build

# $(call install-missing,TARGET,PACKAGES[,ON-FAILURE]): apt-get install the packages not
# installed yet; ON-FAILURE (e.g. `|| echo ...`) follows the install command.
define install-missing
	@missing=""; \
	for p in $(2); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "make $(1): installing$$missing"; \
	  { $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; } $(3); \
	fi
endef

deps:
	$(call install-missing,deps,$(PACKAGES))

# Without them the benchmarks still run: the per-call benchmark says what it left out.
deps-bench:
	$(call install-missing,deps-bench,$(BENCH_PACKAGES),|| echo "make deps-bench: could not install$$missing; going on without")

build: deps
	cmake -S . -B build $(CMAKE_GEN)
	cmake --build build -j $(JOBS)

# Each suite's output goes to the terminal and to TEST_LOGS/SUITE.log; the summary is
# taken from the logs: ctest's own line for the three ctest suites, the fuzz suite's last.
TEST_LOGS ?= out/test
TEST_SUITES := normal asan tsan fuzz
test: deps
	@mkdir -p $(TEST_LOGS); \
	for s in $(TEST_SUITES); do \
	  { $(MAKE) --no-print-directory test-$$s; echo $$? >$(TEST_LOGS)/$$s.status; } 2>&1 | \
	    tee $(TEST_LOGS)/$$s.log; \
	done; \
	echo; passed=0; failed=0; \
	for s in $(TEST_SUITES); do \
	  line=$$(grep -E '^[0-9]+% tests passed|^fuzz: ' $(TEST_LOGS)/$$s.log | tail -n 1); \
	  if [ "$$(cat $(TEST_LOGS)/$$s.status)" = 0 ]; then \
	    passed=$$((passed + 1)); printf '%-6s passed: %s\n' $$s "$$line"; \
	  else \
	    failed=$$((failed + 1)); \
	    printf '%-6s FAILED: %s (log: %s)\n' $$s "$${line:-see the log}" $(TEST_LOGS)/$$s.log; \
	  fi; \
	done; \
	echo "suites: $$passed passed, $$failed failed"; \
	[ $$failed = 0 ]

test-normal: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DHOOK_SANITIZE=address,undefined -DHOOK_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The recorder is the one multithreaded part: its tests carry the ctest label "tsan", and
# only its folder is built (Ninja's per-folder target), not the other programs' tests.
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DHOOK_SANITIZE=thread -DHOOK_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target hookrec/all
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# The fuzz targets that read C source also start from the example program.
test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DHOOK_FUZZ=ON \
	  -DHOOK_SANITIZE=address,undefined -DBUILD_TESTING=OFF -DHOOK_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@set -e; n=0; for f in build-fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; n=$$((n + 1)); \
	  name=$${f##*/fuzz_}; work=build-fuzz/corpus/$$name; mkdir -p $$work; \
	  seeds=; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name; \
	  case $$name in hookgen|hookcc) seeds="$$seeds examples";; esac; \
	  echo "fuzz $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -print_final_stats=1 $$work $$seeds 2>build-fuzz/fuzz_$$name.log \
	    || { tail -n 40 build-fuzz/fuzz_$$name.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units' build-fuzz/fuzz_$$name.log || true; \
	done; \
	echo "fuzz: $$n targets ran $(FUZZ_SECONDS) s each, no failure"

bench: build deps-bench
	cmake --build build --target bench

demo: deps
	@JOBS=$(JOBS) sh examples/demo.sh "$(CURDIR)/build" "$(CURDIR)/out/demo"

# The programs a build needs: the first one missing is named in one line (make deps
# installs them on Debian; install and package never install anything).
tools:
	@for t in cmake "$${CC:-cc}" "$${CXX:-c++}" ar ld objcopy; do \
	  t=$${t%% *}; command -v "$$t" >/dev/null 2>&1 || \
	    { echo "make: $$t not found: the build needs it (on Debian, make deps installs it)" >&2; \
	      exit 1; }; \
	done; \
	v=$$(cmake --version | sed -n '1s/[^0-9]*\([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p'); \
	case $$v in 3.2[5-9]|3.[3-9][0-9]|[4-9].*) ;; \
	  *) echo "make: cmake $$v found, the build needs 3.25 or later" >&2; exit 1;; esac

install: tools
	cmake -S . -B $(INSTALL_BUILD) -G "$(DIST_GEN)" $(DIST_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD)

package: tools
	cmake -S . -B $(PACKAGE_BUILD) -G "$(DIST_GEN)" $(DIST_FLAGS) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack
	@ls -1 $(PACKAGE_BUILD)/*.deb $(PACKAGE_BUILD)/*.tar.gz

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-install build-package out
