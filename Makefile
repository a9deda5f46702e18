# Set-up and test entry points. `make test` installs what a fresh Debian machine lacks (as
# root), then builds and tests all three configurations; `make demo` shows the driver at work.
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
WERROR := $(if $(filter true,$(CI)),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all test deps native i686 win32 demo preview-image bench fuzz sanitize clean screenshots

all: native

deps:
	@scripts/install-deps.sh

# Each configuration: configure, build, ctest. A configuration whose tools are missing is
# reported as SKIPPED in a loud line; under CI=true (or MDAC_REQUIRE_ALL=1) it fails the run.
test: deps
	@scripts/run-tests.sh

native:
	cmake -S . -B $(BUILD)/native -DMDAC_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/native -j$(JOBS)

# The demo installs and builds only the driver and velmarctl (in $(BUILD)/demo).
demo:
	@scripts/demo.sh $(BUILD)/demo

# The waveform picture in the README: what the demo's put-data handed to the board.
preview-image:
	@DEMO_PREVIEW=$(CURDIR)/docs/velmarctl-preview.svg scripts/demo.sh $(BUILD)/demo >/dev/null
	@echo "docs/velmarctl-preview.svg written"

clean:
	rm -rf $(BUILD)

# Fuzz campaigns: every libFuzzer target for FUZZ_TIME seconds (clang build in build/fuzz).
FUZZ_TIME ?= 300
fuzz:
	@scripts/fuzz.sh $(FUZZ_TIME)

# Benchmarks: release builds (build/bench, build/bench-i686, build/bench-win32): the shipped
# library through its exports next to the bare lock, then the static core.
bench:
	@scripts/bench.sh

# Pictures of every page of both dialog windows (GTK, and Win32 under wine) in docs/images/.
screenshots: deps
	@scripts/screenshots.sh
