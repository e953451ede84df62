#!/usr/bin/env bash
# Builds the C++ suites with GCC's AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/ and runs
# them. The window suites (a real WebKitGTK window under Xvfb) are left out, and not even built: WebKit's
# own processes are not built with the sanitizers and would only slow the run down. Nor are the
# benchmarks, which no test runs.
# Usage: scripts/sanitize-tests.sh [--build-only | --test-only] [extra ctest arguments]
#        JOBS=N sets the parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${TARNHOLD_ASAN_BUILD:-$root/build-asan}"
jobs="${JOBS:-2}"
steps=both
case "${1:-}" in
  --build-only) steps=build; shift ;;
  --test-only) steps=test; shift ;;
esac
# -O1 for the code under test, the level the sanitizers are made for, and -O0 for the test programs'
# own code, as in build/: instrumented and optimised, GoogleTest's macros took half of this tree's build.
# -g1: line tables are all a sanitizer report needs, at a fraction of full debug info's cost.
# -Wmaybe-uninitialized is known to misfire under the sanitizers' instrumentation (in <regex>, which
# cpp-httplib pulls in); the normal build keeps it.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1 -Wno-maybe-uninitialized"

if [[ $steps != test ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNHOLD_BUILD_UI=OFF \
    -DTARNHOLD_SKIP_AREAS="tests/launcher;tests/package;tests/shell-windows" -DTARNHOLD_BUILD_BENCH=OFF \
    -DTARNHOLD_TEST_CODE_FLAGS=-O0 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" -j"$jobs"
fi
[[ $steps == build ]] && exit 0

# Leaks are reported too; a finding fails the test that hit it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export NO_AT_BRIDGE=1
cd "$build"
ctest -j"$jobs" --output-on-failure --timeout 1800 "$@"
