#!/usr/bin/env bash
# Runs every suite, even after one fails, then prints each tree's build time and one line per suite.
# Exits non-zero when any suite failed. Expects the build of `make build` in build/ (its time is passed
# in as BUILD_SECONDS by the Makefile).
#
# The two other trees (the sanitizer build in build-asan/, the release package in build/package-release)
# build in the background at the lowest CPU priority, each followed by its suites, while CTest, Vitest
# and the browser suite run: those spend much of their time waiting on windows, child processes and
# sockets, and the builds take that time.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export NO_AT_BRIDGE=1
jobs=${JOBS:-2}
# The release package embeds the front end build/ already built from the same sources and configuration.
export TARNHOLD_UI_DIST=$root/build/ui-dist
logs=$root/build/test-logs
mkdir -p "$logs"

names=() codes=() times=()
suite() {
  local name=$1 start=$SECONDS rc
  shift
  echo
  echo "=== $name"
  "$@"
  rc=$?
  names+=("$name") codes+=("$rc") times+=($((SECONDS - start)))
}

# The background chain, at the lowest CPU priority: the sanitizer tree is built and its suites run,
# then the release package is built and checked. Each step writes its time (or "failed") to a file the
# summary reads, and its output to a log printed after the foreground suites.
bg_step() {
  local name=$1 log=$logs/$1.log start=$SECONDS
  shift
  if nice -n 19 "$@" >"$log" 2>&1; then
    echo "$((SECONDS - start))" >"$logs/$name.time"
  else
    echo "failed $((SECONDS - start))" >"$logs/$name.time"
    return 1
  fi
}
rm -f "$logs"/*.time
(
  bg_step asan-build env JOBS="$jobs" scripts/sanitize-tests.sh --build-only &&
    bg_step asan-tests env JOBS="$jobs" scripts/sanitize-tests.sh --test-only
  bg_step package-release-build scripts/package.sh "$root/build/package-release" &&
    bg_step package-check scripts/package-check.sh "$root/build/package-release"
) &
bg=$!
trap 'kill $bg 2>/dev/null' EXIT

suite "C++ (CTest)" ctest --preset default
suite "Front end (Vitest)" bash -c 'cd ui && npm test'
suite "Browser end-to-end (Playwright + Chromium)" bash -c \
  "cd ui && TARNHOLD_DEVSERVER='$root/build/tarnhold-devserver' TARNHOLD_UI_OUT='$root/build/ui-dist' npm run test:e2e"

echo
echo "=== (waiting for the background chain: build-asan/ and its suites, then the release package)"
wait $bg
trap - EXIT
# A background suite's result: its log, then its line in the summary; a step that never ran (its build
# failed) counts as failed too.
bg_suite() {
  local name=$1 step=$2 build=$3 t
  echo
  echo "=== $name"
  if [[ ! -f $logs/$step.time ]]; then
    echo "(not run: the build of $build failed)"
    tail -n 40 "$logs/$build.log"
    names+=("$name") codes+=(1) times+=(0)
    return
  fi
  cat "$logs/$step.log"
  t=$(cat "$logs/$step.time")
  if [[ $t == failed* ]]; then
    names+=("$name") codes+=(1) times+=("${t#failed }")
  else
    names+=("$name") codes+=(0) times+=("$t")
  fi
}
bg_suite "C++ under ASan + UBSan (build-asan)" asan-tests asan-build
bg_suite "Package check (lintian, desktop entry, AppStream, window)" package-check package-release-build

echo
echo "=== Summary"
tree_line() {
  local label=$1 file=$logs/${2:-}.time t=${3:-}
  [[ -z $t && -f $file ]] && t=$(cat "$file")
  [[ $t == failed* ]] && printf '%-58s FAILED (see %s)\n' "Build of $label" "$logs/$2.log" && return
  printf '%-58s %ss%s\n' "Build of $label" "${t:-?}" "${4:-}"
}
tree_line build/ "" "${BUILD_SECONDS:-}" "  (set-up, quick gates, npm ci, front end, C++)"
tree_line build-asan/ asan-build "" "  (in the background, lowest priority)"
tree_line build/package-release/ package-release-build "" "  (in the background, lowest priority)"
failed=0
for i in "${!names[@]}"; do
  if [[ ${codes[$i]} -eq 0 ]]; then word=PASSED; else word="FAILED (exit ${codes[$i]})"; failed=$((failed + 1)); fi
  printf '%-58s %s in %ss\n' "${names[$i]}" "$word" "${times[$i]}"
done
echo "Suites: $((${#names[@]} - failed)) passed, $failed failed"
exit $((failed > 0))
