#!/usr/bin/env bash
# Runs every suite, even after one fails, then prints each tree's build time and one line per suite.
# Exits non-zero when any suite failed. Expects the build of `make build` in build/ (its time is passed
# in as BUILD_SECONDS by the Makefile).
#
# The two other trees (the sanitizer build in build-asan/, the release package in build/package-release)
# build in the background at the lowest CPU priority while CTest and Vitest run: those spend much of
# their time waiting on windows, child processes and sockets, and the builds take that time. The
# browser suite runs after them on a quiet machine: its first-render checks measure the page's timing.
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

# The background trees: each writes its build time (or its failure) to a file the summary reads.
background_tree() {
  local name=$1 log=$logs/$1-build.log start=$SECONDS
  shift
  if nice -n 19 "$@" >"$log" 2>&1; then
    echo "$((SECONDS - start))" >"$logs/$name-build.time"
  else
    echo "failed" >"$logs/$name-build.time"
  fi
}
rm -f "$logs"/*.time
(
  background_tree asan env JOBS="$jobs" scripts/sanitize-tests.sh --build-only
  background_tree package-release scripts/package.sh "$root/build/package-release"
) &
bg=$!
trap 'kill $bg 2>/dev/null' EXIT

suite "C++ (CTest)" ctest --preset default
suite "Front end (Vitest)" bash -c 'cd ui && npm test'

echo
echo "=== (waiting for the background builds of build-asan/ and build/package-release/)"
wait $bg
trap - EXIT
suite "Browser end-to-end (Playwright + Chromium)" bash -c \
  "cd ui && TARNHOLD_DEVSERVER='$root/build/tarnhold-devserver' TARNHOLD_UI_OUT='$root/build/ui-dist' npm run test:e2e"
built() { [[ -f $logs/$1-build.time && $(cat "$logs/$1-build.time") != failed ]]; }
if built asan; then
  suite "C++ under ASan + UBSan (build-asan)" env JOBS="$jobs" scripts/sanitize-tests.sh --test-only
else
  tail -n 40 "$logs/asan-build.log"
  names+=("C++ under ASan + UBSan (build-asan)") codes+=(1) times+=(0)
fi
if built package-release; then
  suite "Package check (lintian, desktop entry, AppStream, window)" \
    scripts/package-check.sh "$root/build/package-release"
else
  tail -n 40 "$logs/package-release-build.log"
  names+=("Package check (lintian, desktop entry, AppStream, window)") codes+=(1) times+=(0)
fi

echo
echo "=== Summary"
tree_line() {
  local t=${2:-}
  [[ -z $t && -f $logs/$1-build.time ]] && t=$(cat "$logs/$1-build.time")
  [[ $t == failed ]] && printf '%-58s FAILED (see %s)\n' "Build of $1" "$logs/$1-build.log" && return
  printf '%-58s %ss%s\n' "Build of $1" "${t:-?}" "${3:-}"
}
tree_line build/ "${BUILD_SECONDS:-}" "  (set-up, quick gates, npm ci, front end, C++)"
tree_line asan "" "  (in the background, lowest priority)"
tree_line package-release "" "  (in the background, lowest priority)"
failed=0
for i in "${!names[@]}"; do
  if [[ ${codes[$i]} -eq 0 ]]; then word=PASSED; else word="FAILED (exit ${codes[$i]})"; failed=$((failed + 1)); fi
  printf '%-58s %s in %ss\n' "${names[$i]}" "$word" "${times[$i]}"
done
echo "Suites: $((${#names[@]} - failed)) passed, $failed failed"
exit $((failed > 0))
