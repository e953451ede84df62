# The two commands of the README: `make run` and `make test`. Both do their own set-up and share one
# build tree (build/). `make check` is the quick gate (format, types, lint) that needs no C++ build.
SHELL := /bin/bash
BUILD := build
# scripts/deps.sh installs a newer Node here when the system's is too old for the front end's tools.
export PATH := $(CURDIR)/$(BUILD)/node/bin:$(PATH)

.PHONY: run test check deps build package package-check fuzz format clean

deps:
	@scripts/deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: deps
	@scripts/run.sh

# When make started: the set-up and the quick gates count into the first tree's build time.
START := $(shell date +%s)

# `make check` first: a formatting slip fails in seconds, not after the builds. test.sh builds.
test: check
	@SETUP_SECONDS=$$(( $$(date +%s) - $(START) )) scripts/test.sh

check: deps
	@scripts/check.sh

# Formats the C++ and the front end in place.
format: deps
	@scripts/check.sh --fix

# The release Debian package (build-release/tarnhold_VERSION_ARCH.deb).
package: deps
	@scripts/package.sh

# The package checked as a distribution would (lintian, desktop entry, AppStream, the unpacked window).
package-check: deps
	@scripts/package-check.sh

# libFuzzer targets (clang-16, ASan + UBSan), FUZZ_SECONDS each (default 60).
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf $(BUILD) build-release build-host build-asan build-fuzz
