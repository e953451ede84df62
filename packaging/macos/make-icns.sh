#!/usr/bin/env bash
# Makes packaging/macos/tarnhold.icns from the front end's 256 px icon (Debian: icnsutils, imagemagick).
# The result is kept in the repository, so a Mac build needs neither tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v png2icns >/dev/null || { echo "png2icns is missing (apt-get install icnsutils)" >&2; exit 1; }
command -v convert >/dev/null || { echo "convert is missing (apt-get install imagemagick)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=()
for size in 16 32 48 128 256; do
  convert ui/assets/icon.png -filter Lanczos -resize "${size}x${size}" -strip -depth 8 "PNG32:$tmp/$size.png"
  sizes+=("$tmp/$size.png")
done
png2icns packaging/macos/tarnhold.icns "${sizes[@]}"
