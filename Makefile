# Entry points for developers and CI. The real build is CMake (presets in
# CMakePresets.json); Ninja builds in parallel on its own.

# The fuzz preset builds only the core and its fuzzers; its tests run each
# fuzzer for a few seconds from its committed seeds. The windows preset
# cross-builds the Windows program with MinGW-w64; its tests run under Wine.
PRESETS := default asan fuzz windows
PACKAGES := tools/packages
# `make run` builds the program alone, without tests or benches, in build/run.
RUN_PROGRAM := build/run/src/tandrel
PROGRAM := build/default/src/tandrel
BENCH_DIR := build/default/bench
CODE_BENCHES := url_bench local_origin_bench
FORMAT_DIRS := src tests bench tools

.PHONY: deps deps-run test run bench bench-startup bench-soak bench-code build fuzz windows format clean

# Every package `make test` needs (tools/packages/: run, test, fuzz, windows).
deps:
	@tools/install-deps

# Only what building and running the program needs.
deps-run:
	@tools/install-deps $(PACKAGES)/run

test: deps
	@for preset in $(PRESETS); do \
	    echo "== $$preset"; \
	    cmake --preset $$preset || exit 1; \
	    cmake --build --preset $$preset || exit 1; \
	    ctest --preset $$preset || exit 1; \
	done

build: deps
	cmake --preset default
	cmake --build --preset default

# The program needs a desktop session's display; say so before building.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	    echo "make run: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set; run it inside a desktop session (or set DISPLAY to an X server, for example one started with Xvfb)" >&2; \
	    exit 1; \
	fi
	@$(MAKE) --no-print-directory deps-run
	cmake --preset run
	cmake --build --preset run
	@if [ -x $(RUN_PROGRAM) ]; then \
	    exec $(RUN_PROGRAM); \
	else \
	    echo "make run: the Linux program is not built ($(RUN_PROGRAM) does not exist)" >&2; \
	    exit 1; \
	fi

# The start-up and memory bench against its references (bench/README.md;
# root only: it runs in a network namespace of its own, like the end-to-end
# tests), the soak, then the code benchmarks. Each alone: `make bench-startup`,
# `make bench-soak`, `make bench-code`. BENCH_ARGS goes to the start-up bench (--runs N,
# --variants NAME,...|none, --no-browser, --rtt MS,...|none, --measures NAME,...).
bench: bench-startup bench-soak bench-code

bench-startup: build
	@tools/install-deps $(PACKAGES)/bench
	python3 bench/startup_bench.py --program $(PROGRAM) --bare $(BENCH_DIR)/bare_window \
	    --output $(BENCH_DIR)/startup.json $(BENCH_ARGS)

# One program through 2 rounds of in-app navigations, hand-overs, web-process
# crashes and downloads (bench/soak.py; root, about 8 minutes).
bench-soak: build
	python3 bench/soak.py --program $(PROGRAM) --output $(BENCH_DIR)/soak.json

bench-code: build
	@for bench in $(CODE_BENCHES); do \
	    if [ ! -x $(BENCH_DIR)/$$bench ]; then \
	        echo "make bench-code: $(BENCH_DIR)/$$bench is not built" >&2; \
	        exit 1; \
	    fi; \
	    $(BENCH_DIR)/$$bench || exit 1; \
	done

# Every fuzzer for FUZZ_SECONDS (all at the same time), each keeping its
# corpus in build/fuzz/tests/fuzz/run/<name>; prints executions and findings.
FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps $(PACKAGES)/run $(PACKAGES)/fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	@tests/fuzz/fuzz_all.sh build/fuzz $(FUZZ_SECONDS)

# The Windows program (build/windows/src/tandrel.exe), its installers beside
# it (tandrel-<version>-setup.exe and tandrel-<version>.msi) and its tests.
windows:
	@tools/install-deps $(PACKAGES)/run $(PACKAGES)/windows
	cmake --preset windows
	cmake --build --preset windows

format:
	find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format -i

clean:
	rm -rf build
