#!/usr/bin/env bash
# Runs every suite, even after one fails, then prints one summary line per suite.
# Exits non-zero when any suite failed. Expects the build of `make build` in build/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export NO_AT_BRIDGE=1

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

suite "C++ (CTest)" ctest --preset default
suite "Front end (Vitest)" bash -c 'cd ui && npm test'
suite "Browser end-to-end (Playwright + Chromium)" bash -c \
  "cd ui && TARNHOLD_DEVSERVER='$root/build/tarnhold-devserver' TARNHOLD_UI_OUT='$root/build/ui-dist' npm run test:e2e"
suite "C++ under ASan + UBSan (build-asan)" env JOBS=2 scripts/sanitize-tests.sh

echo
echo "=== Summary"
failed=0
for i in "${!names[@]}"; do
  if [[ ${codes[$i]} -eq 0 ]]; then word=PASSED; else word="FAILED (exit ${codes[$i]})"; failed=$((failed + 1)); fi
  printf '%-48s %s in %ss\n' "${names[$i]}" "$word" "${times[$i]}"
done
echo "Suites: $((${#names[@]} - failed)) passed, $failed failed"
exit $((failed > 0))
