# The two commands of the README: `make run` and `make test`. Both do their own set-up.
SHELL := /bin/bash
BUILD := build

.PHONY: run test deps build clean

deps:
	@scripts/deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: deps
	@scripts/run.sh

test: build
	NO_AT_BRIDGE=1 ctest --preset default
	cd ui && npm test
	cd ui && TARNHOLD_DEVSERVER=$(abspath $(BUILD))/tarnhold-devserver TARNHOLD_UI_OUT=$(abspath $(BUILD))/ui-dist npm run test:e2e

clean:
	rm -rf $(BUILD) build-run build-release build-host
