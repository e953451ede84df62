#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (ASan + UBSan) in build-fuzz/ and runs each in turn.
# Usage: scripts/fuzz.sh [TARGET...]     (default: all)
#   FUZZ_SECONDS=N   time per target (default 60)     JOBS=N   build parallelism (default 2)
# Seeds come from tests/fuzz/corpus/<target>; the growing corpus stays in build-fuzz/corpus/<target>,
# crashes land in build-fuzz/findings/<target>/. Exits non-zero when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${TARNHOLD_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="${JOBS:-2}"
cc="${FUZZ_CC:-clang-16}" cxx="${FUZZ_CXX:-clang++-16}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (Debian: apt-get install clang-16 libclang-rt-16-dev)" >&2; exit 2; }

all=(settings launch_params manifest version_args bridge devserver_bodies)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all[@]}")

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -gline-tables-only"
# libstdc++ 12 offers std::expected only when __cpp_concepts says C++20 concepts are complete; clang 16
# implements what that header needs but reports the older value.
cxxflags="$flags -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTARNHOLD_FUZZ=ON -DTARNHOLD_BUILD_UI=OFF -DTARNHOLD_TEST_CODE_FLAGS= -DTARNHOLD_BUILD_BENCH=OFF \
  -DTARNHOLD_SKIP_AREAS="host/shell;tests/launcher;tests/shell;tests/platform;tests/core;tests/commands;tests/launch;tests/devserver" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=() failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "=== fuzz_$t for ${seconds}s"
  set +e
  "$build/tests/fuzz/fuzz_$t" "$corpus" "$root/tests/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" 2>&1 | tee "$build/fuzz_$t.log" | tail -n 25
  rc=${PIPESTATUS[0]}
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' | tail -n 1 || echo '?')
  crashes=$(find "$findings" -type f | wc -l)
  [[ $rc -eq 0 && $crashes -eq 0 ]] || failed=1
  summary+=("$(printf '%-18s %12s executions  %d findings  (exit %d)' "$t" "$runs" "$crashes" "$rc")")
done
echo
echo "=== Fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $failed
