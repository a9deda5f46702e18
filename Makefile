# Set-up, build, test and packaging entry points; `make help` lists them. `make test` installs
# what a fresh Debian machine lacks (as root), then builds and tests every configuration.
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
FUZZ_TIME ?= 300
WERROR := $(if $(filter true,$(CI)),ON,OFF)
CMAKE_FLAGS ?=
export BUILD JOBS

# The configurations that one make target each builds and tests (make test runs them all, with
# the fuzz smoke run).
CONFIGS := native i686 win32 sanitize

.PHONY: all help build deps test $(CONFIGS) package package-test demo preview-image bench fuzz \
        clean screenshots gnuradio

all: build

help:
	@echo "make [build]        configure and build the native configuration in $(BUILD)/native"
	@echo "make test           install missing tools (as root), then build and test every"
	@echo "                    configuration: $(CONFIGS), a fuzz smoke run and the packages"
	@echo "make native         build and test the native x86_64 configuration ($(BUILD)/native)"
	@echo "make i686           build and test the i686 Linux configuration, -m32 ($(BUILD)/i686)"
	@echo "make win32          build and test the i686 Windows configuration under wine ($(BUILD)/win32)"
	@echo "make sanitize       build and test with AddressSanitizer and UndefinedBehaviorSanitizer,"
	@echo "                    from a copy of the tree at a long path ($(BUILD)/long/...)"
	@echo "make package        the Debian packages (amd64, i386) and the Windows ZIP, in $(BUILD)/packages"
	@echo "make package-test   build the packages, check them with lintian, install them into"
	@echo "                    scratch roots and run what they hold"
	@echo "make deps           install the build and test tools a fresh Debian machine lacks (root)"
	@echo "make demo           install and build the driver and velmarctl, run a session on the virtual board"
	@echo "make preview-image  regenerate docs/velmarctl-preview.svg from the demo's put-data"
	@echo "make screenshots    regenerate the dialog pictures in docs/images (Xvfb, wine)"
	@echo "make bench          benchmarks: release builds for x86_64, i686 and win32"
	@echo "make gnuradio       install GNU Radio (root; large, not part of make test) and play"
	@echo "                    a sine through the SoapySDR module for a few seconds"
	@echo "make fuzz           every fuzz target for FUZZ_TIME seconds (default $(FUZZ_TIME))"
	@echo "make clean          remove $(BUILD)"
	@echo "Variables: BUILD=$(BUILD), JOBS=$(JOBS), CMAKE_FLAGS (extra options of make build)."
	@echo "CI=true: warnings are errors and a configuration that cannot run fails the run."

build:
	cmake -S . -B $(BUILD)/native -DMDAC_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/native -j$(JOBS)

deps:
	@scripts/install-deps.sh

# Each configuration: configure, build, ctest. A configuration whose tools are missing is
# reported as SKIPPED in a loud line; under CI=true (or MDAC_REQUIRE_ALL=1) it fails the run.
test: deps
	@scripts/run-tests.sh

$(CONFIGS): deps
	@MDAC_CONFIGS=$@ scripts/run-tests.sh

package: deps
	@scripts/package.sh

package-test: deps
	@MDAC_CONFIGS=package scripts/run-tests.sh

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
fuzz:
	@scripts/fuzz.sh $(FUZZ_TIME)

# Benchmarks: release builds (build/bench, build/bench-i686, build/bench-win32): the shipped
# library through its exports next to the bare lock, then the static core.
bench:
	@scripts/bench.sh

# GNU Radio's Soapy sink playing into the SoapySDR module (installs the gnuradio package).
gnuradio:
	@scripts/gnuradio.sh

# Pictures of every page of both dialog windows (GTK, and Win32 under wine) in docs/images/.
screenshots: deps
	@scripts/screenshots.sh
