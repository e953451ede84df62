#!/usr/bin/env bash
# Builds the C++ suites with GCC's AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/ and runs
# them. The window suites (a real WebKitGTK window under Xvfb) are left out: WebKit's own processes are
# not built with the sanitizers and would only slow the run down.
# Usage: scripts/sanitize-tests.sh [extra ctest arguments]     JOBS=N sets the parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${TARNHOLD_ASAN_BUILD:-$root/build-asan}"
jobs="${JOBS:-2}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNHOLD_BUILD_UI=OFF \
  -DTARNHOLD_SKIP_AREAS="tests/launcher;tests/package" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$jobs"

# Leaks are reported too; a finding fails the test that hit it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export NO_AT_BRIDGE=1
cd "$build"
# Bridge.* and RealApp.* open windows; everything else is plain C++.
ctest -j"$jobs" --output-on-failure --timeout 1800 -E '^(Bridge|RealApp|RealLauncher|LauncherConfigOption|Package)\.' "$@"
