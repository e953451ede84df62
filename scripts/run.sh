#!/usr/bin/env bash
# Opens the launcher against the dev backend and its offline fixtures, from the one build tree (build/).
# Everything the launcher writes (game directory, web-view storage, the backend's state) lives in
# build/run-home, never in the player's own folders; everything started here ends with the window.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build
home=$out/run-home

cmake --preset default >/dev/null
cmake --build --preset default

mkdir -p "$home/data" "$home/cache" "$home/config" "$home/backend"
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export NO_AT_BRIDGE=1
# Every process started from here carries this mark, also those a D-Bus daemon starts on demand, which
# leave our process tree; at the end each marked process is ended.
export TARNHOLD_RUN_MARK="run-$$-$RANDOM"

cleanup() {
  local pids=() p
  for env in /proc/[0-9]*/environ; do
    p=${env#/proc/}; p=${p%/environ}
    [[ $p == "$$" ]] && continue
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qx "TARNHOLD_RUN_MARK=$TARNHOLD_RUN_MARK"; then pids+=("$p"); fi
  done
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "${pids[@]}" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$out/tarnhold-devserver" --port 3001 --cdn "$out/fixtures/cdn" --data "$home/backend" \
  --signing-key-file "$out/signing-key.txt" >"$home/devserver.log" 2>&1 &
backend=$!
for _ in $(seq 100); do
  grep -q "listening on" "$home/devserver.log" && break
  kill -0 "$backend" 2>/dev/null || { cat "$home/devserver.log" >&2; echo "the dev backend did not start (port 3001 taken?)" >&2; exit 1; }
  sleep 0.1
done
echo "Dev backend on http://127.0.0.1:3001 (log: $home/devserver.log); accounts in devserver/README.md."

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # Xvfb picks a free display itself and names it once it is ready (a fixed number may be taken).
  displayfile=$home/xvfb-display
  rm -f "$displayfile"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >"$home/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    [[ -s $displayfile ]] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$home/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  [[ -s $displayfile ]] || { echo "Xvfb named no display within 60 s (log: $home/xvfb.log)" >&2; exit 1; }
  export DISPLAY=:$(head -n 1 "$displayfile")
  echo "No display: the window runs under Xvfb on display $DISPLAY."
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & fi
else
  echo "The window opens on display ${WAYLAND_DISPLAY:-$DISPLAY}."
fi
dbus-run-session -- "$out/tarnhold" --config "$out/fixtures/launcher.json"
