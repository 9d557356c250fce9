# Entry points for developers and CI. The real build is CMake (presets in
# CMakePresets.json); Ninja builds in parallel on its own.

PRESETS := default asan
PROGRAM := build/default/src/tandrel
BENCH := build/default/bench/url_bench
FORMAT_DIRS := src tests bench tools

.PHONY: deps test run bench build format clean

deps:
	@tools/install-deps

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
	@$(MAKE) --no-print-directory build
	@if [ -x $(PROGRAM) ]; then \
	    exec $(PROGRAM); \
	else \
	    echo "make run: the Linux program is not built ($(PROGRAM) does not exist)" >&2; \
	    exit 1; \
	fi

bench: build
	@if [ -x $(BENCH) ]; then \
	    exec $(BENCH); \
	else \
	    echo "make bench: the URL benchmark is not built ($(BENCH) does not exist)" >&2; \
	    exit 1; \
	fi

format:
	find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format -i

clean:
	rm -rf build
