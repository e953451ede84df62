#!/usr/bin/env bash
# Builds the launcher against the offline fixtures, starts the dev backend and opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-run
mkdir -p "$out"

devserver/fixtures/make-fixtures.sh "$out/fixtures" http://127.0.0.1:3001
cmake -S . -B "$out" -DTARNHOLD_CONFIG="$out/fixtures/launcher.json" -DTARNHOLD_BUILD_TESTS=OFF
cmake --build "$out" -j2

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

mkdir -p "$out/devserver-data"
"$out/tarnhold-devserver" --port 3001 --cdn "$out/fixtures/cdn" --data "$out/devserver-data" \
  --signing-key-file "$out/signing-key.txt" &
pids+=($!)

export NO_AT_BRIDGE=1
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: running the window under Xvfb (display :99)."
  Xvfb :99 -screen 0 1600x1000x24 -nolisten tcp &
  pids+=($!)
  export DISPLAY=:99
  sleep 1
  if command -v openbox >/dev/null; then openbox & pids+=($!); fi
fi
"$out/tarnhold"
