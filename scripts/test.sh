#!/usr/bin/env bash
# Builds build/ and runs every suite, even after one fails, then prints each tree's build time and one
# line per suite. Exits non-zero when any suite failed. Run by `make test` after the set-up and the
# quick gates (their time is passed in as SETUP_SECONDS).
#
# The two other trees (the sanitizer build in build-asan/, the release package in build/package-release)
# build in the background at a lower CPU priority, each followed by its suites: the sanitizer tree
# from the start, beside the build of build/, whose front-end steps leave a core idle; the package once
# build/ has built the front end it embeds. CTest, Vitest and the browser suite run meanwhile: they
# spend much of their time waiting on windows, child processes and sockets, and the builds take it.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export NO_AT_BRIDGE=1
jobs=${JOBS:-2}
# The release package embeds the front end build/ already built from the same sources and configuration.
export TARNHOLD_UI_DIST=$root/build/ui-dist
logs=$root/build/test-logs
mkdir -p "$logs"

names=() codes=() times=() skips=()
suite() {
  local name=$1 start=$SECONDS rc
  shift
  echo
  echo "=== $name"
  "$@"
  rc=$?
  names+=("$name") codes+=("$rc") times+=($((SECONDS - start))) skips+=("")
}
# CTest counts a skipped test as passed; its log's "did not run" list names them, for the summary.
skipped_in() { sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1" 2>/dev/null | paste -sd ' ' -; }
ctest_logged() {
  ctest --preset default 2>&1 | tee "$logs/ctest.log"
  return "${PIPESTATUS[0]}"
}

# A background step, at a lower CPU priority: it writes its time (or "failed") to a file the summary
# reads, and its output to a log printed after the foreground suites. The sanitizer tree is the longest
# chain, so it yields less (nice 10) than the package (nice 19) to the foreground suites, which have time
# to spare.
bg_step() {
  local name=$1 niceness=$2 log=$logs/$1.log start=$SECONDS
  shift 2
  if nice -n "$niceness" "$@" >"$log" 2>&1; then
    echo "$((SECONDS - start))" >"$logs/$name.time"
  else
    echo "failed $((SECONDS - start))" >"$logs/$name.time"
    return 1
  fi
}
rm -f "$logs"/*.time
bgs=()
trap 'kill "${bgs[@]}" 2>/dev/null' EXIT
(
  bg_step asan-build 10 env JOBS="$jobs" scripts/sanitize-tests.sh --build-only &&
    bg_step asan-tests 10 env JOBS="$jobs" scripts/sanitize-tests.sh --test-only
) &
bgs+=($!)

start=$SECONDS
if ! { cmake --preset default >/dev/null && cmake --build --preset default; }; then
  echo "The build of build/ failed."
  exit 1
fi
build_seconds=$((${SETUP_SECONDS:-0} + SECONDS - start))
(
  bg_step package-release-build 19 scripts/package.sh "$root/build/package-release" &&
    bg_step package-check 19 scripts/package-check.sh "$root/build/package-release"
) &
bgs+=($!)

suite "C++ (CTest)" ctest_logged
skips[-1]=$(skipped_in "$logs/ctest.log")
suite "Front end (Vitest)" bash -c 'cd ui && npm test'
suite "Browser end-to-end (Playwright + Chromium)" bash -c \
  "cd ui && TARNHOLD_DEVSERVER='$root/build/tarnhold-devserver' TARNHOLD_UI_OUT='$root/build/ui-dist' npm run test:e2e"

echo
echo "=== (waiting for the background trees: build-asan/ and its suites, the release package and its check)"
wait "${bgs[@]}"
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
    names+=("$name") codes+=(1) times+=(0) skips+=("")
    return
  fi
  cat "$logs/$step.log"
  t=$(cat "$logs/$step.time")
  if [[ $t == failed* ]]; then
    names+=("$name") codes+=(1) times+=("${t#failed }")
  else
    names+=("$name") codes+=(0) times+=("$t")
  fi
  skips+=("$(skipped_in "$logs/$step.log")")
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
tree_line build/ "" "$build_seconds" "  (set-up, quick gates, npm ci, front end, C++)"
tree_line build-asan/ asan-build "" "  (in the background, nice 10)"
tree_line build/package-release/ package-release-build "" "  (in the background, nice 19)"
failed=0 skipped=0
for i in "${!names[@]}"; do
  if [[ ${codes[$i]} -eq 0 ]]; then word=PASSED; else word="FAILED (exit ${codes[$i]})"; failed=$((failed + 1)); fi
  printf '%-58s %s in %ss\n' "${names[$i]}" "$word" "${times[$i]}"
  if [[ -n ${skips[$i]} ]]; then
    read -ra list <<<"${skips[$i]}"
    skipped=$((skipped + ${#list[@]}))
    printf '  %d skipped, not run (a skip is not a pass): %s\n' "${#list[@]}" "${list[*]}"
  fi
done
echo "Suites: $((${#names[@]} - failed)) passed, $failed failed$( ((skipped)) && echo ", $skipped tests skipped")"
exit $((failed > 0))
