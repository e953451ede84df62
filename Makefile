# The two commands of the README: `make run` and `make test`. Both do their own set-up and share one
# build tree (build/).
SHELL := /bin/bash
BUILD := build

.PHONY: run test deps build package fuzz clean

deps:
	@scripts/deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: deps
	@scripts/run.sh

test: build
	@scripts/test.sh

# The release Debian package (build-release/tarnhold_VERSION_ARCH.deb).
package: deps
	@scripts/package.sh

# libFuzzer targets (clang-16, ASan + UBSan), FUZZ_SECONDS each (default 60).
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf $(BUILD) build-release build-host build-asan build-fuzz
