#!/usr/bin/env bash
# Builds the release Debian package and checks it the way a distribution would: lintian, the desktop
# entry, the AppStream metadata; then unpacks it and starts the unpacked launcher under Xvfb and checks
# that its window carries the desktop entry's class.   usage: package-check.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build/package-release}
app_id=com.tarnhold.launcher

"$src/scripts/package.sh" "$out" >/dev/null
deb=$(ls "$out"/tarnhold_*.deb)
echo "== package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 --display-info "$deb"

work=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  # The web view's helper processes outlive the launcher by a moment and may still write under $work.
  for _ in $(seq 20); do rm -rf "$work" 2>/dev/null && break; sleep 0.25; done
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/root"

echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  [[ $got == "${size}x${size}" ]] || { echo "icon ${size}: $got" >&2; exit 1; }
done

echo "== the unpacked launcher's window"
# Xvfb picks a free display itself and names it once it is ready (a guessed number may be taken, and a
# busy machine may take seconds to start it).
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 600); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb named no display" >&2; exit 1; }
display=:$(head -n 1 "$work/display")
export DISPLAY=$display NO_AT_BRIDGE=1 XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
"$work/root/usr/bin/tarnhold" >"$work/app.log" 2>&1 &
app=$!
wid=
for _ in $(seq 600); do
  wid=$(xdotool search --onlyvisible --class "$app_id" 2>/dev/null | head -1 || true)
  [[ -n $wid ]] && break
  kill -0 "$app" 2>/dev/null || { cat "$work/app.log" >&2; echo "the launcher exited" >&2; exit 1; }
  sleep 0.1
done
[[ -n $wid ]] || { echo "no visible window of class $app_id" >&2; exit 1; }
class=$(xprop -id "$wid" WM_CLASS)
name=$(xprop -id "$wid" WM_NAME)
echo "$class"
echo "$name"
[[ $class == "WM_CLASS(STRING) = \"$app_id\", \"$app_id\"" ]] || { echo "unexpected window class" >&2; exit 1; }
echo "package check passed"
