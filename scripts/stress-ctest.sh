#!/usr/bin/env bash
# Runs the whole CTest suite several times in a row (default 3) while every core is kept busy by another
# process, to show the tests wait for states rather than racing the clock. Needs the build in build/.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
export NO_AT_BRIDGE=1

burners=()
stop_burners() { ((${#burners[@]})) && kill "${burners[@]}" 2>/dev/null; wait 2>/dev/null; }
trap stop_burners EXIT
for _ in $(seq "$(nproc)"); do
  yes >/dev/null &
  burners+=($!)
done
echo "Busy: ${#burners[@]} burner processes ($(nproc) cores)."

failed=0
for i in $(seq "$runs"); do
  start=$SECONDS
  if ctest --preset default >"build/stress-run-$i.log" 2>&1; then word=green; else word=RED; failed=$((failed + 1)); fi
  echo "run $i: $word in $((SECONDS - start))s, load $(cut -d' ' -f1-3 /proc/loadavg) — $(grep -E 'tests passed|tests failed' "build/stress-run-$i.log")"
done
echo "Stress runs: $((runs - failed)) passed, $failed failed"
exit $((failed > 0))
