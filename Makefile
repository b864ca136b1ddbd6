# Thin wrapper over CMake. `make demo` and `make test` are what a fresh clone needs.
#   make deps     install the Debian packages the build needs (only those missing)
#   make build    configure and build the normal tree in build/
#   make test     ctest on build/, ctest on an ASan+UBSan tree, the recorder's tests under
#                 TSan, and a bounded libFuzzer run of every fuzz target
#   make bench    run the benchmarks (figures are ratios against baselines in the same run)
#   make demo     profile the bundled example end to end
#   make install  PREFIX=/usr/local (default) through CMake's install
.PHONY: all deps build test test-normal test-asan test-tsan test-fuzz bench demo install clean format

PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 20
CMAKE_GEN := -G Ninja
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang \
            libclang-rt-14-dev llvm pkg-config nlohmann-json3-dev libxml2-utils \
            libexpat1-dev make procps coreutils ccache
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "make deps: installing$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B build $(CMAKE_GEN)
	cmake --build build -j $(JOBS)

test: test-normal test-asan test-tsan test-fuzz

test-normal: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DHOOK_SANITIZE=address,undefined -DHOOK_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The recorder is the one multithreaded part: its tests carry the ctest label "tsan".
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DHOOK_SANITIZE=thread -DHOOK_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# The fuzz targets that read C source also start from the example program.
test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DHOOK_FUZZ=ON \
	  -DHOOK_SANITIZE=address,undefined -DBUILD_TESTING=OFF -DHOOK_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; \
	  name=$${f##*/fuzz_}; work=build-fuzz/corpus/$$name; mkdir -p $$work; \
	  seeds=; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name; \
	  case $$name in hookgen|hookcc) seeds="$$seeds examples";; esac; \
	  echo "fuzz $$name for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -print_final_stats=1 $$work $$seeds 2>build-fuzz/fuzz_$$name.log \
	    || { tail -n 40 build-fuzz/fuzz_$$name.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units' build-fuzz/fuzz_$$name.log || true; \
	done

bench: build
	cmake --build build --target bench

demo: build
	@set -e; out="$(CURDIR)/out/demo"; rm -rf "$$out"; mkdir -p "$$out"; \
	echo "--- running the instrumented example (build/examples/batch) in $$out"; \
	cd "$$out"; "$(CURDIR)/build/examples/batch"; \
	"$(CURDIR)/build/hookreport/hookreport" --check "$$out"; \
	"$(CURDIR)/build/hookreport/hookreport" --flat --svg "$$out/flame.svg" \
	  --chrome "$$out/trace.json" "$$out"; \
	echo "flame graph (SVG):  $$out/flame.svg"; \
	echo "Chrome trace:       $$out/trace.json"

install: build
	cmake --install build --prefix $(PREFIX)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz out
