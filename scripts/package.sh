#!/usr/bin/env bash
# Builds the release Debian package (no test hooks) in BUILD_DIR and prints its path.
#   usage: package.sh [BUILD_DIR]   (default build-release)
# TARNHOLD_UI_DIST=DIR embeds a front end already built from these sources instead of building it again.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build-release}
cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTARNHOLD_TEST_BUILD=OFF -DTARNHOLD_BUILD_TESTS=OFF \
  -DTARNHOLD_SKIP_AREAS=devserver -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DTARNHOLD_BUILD_BENCH=OFF \
  "-DTARNHOLD_UI_DIST=${TARNHOLD_UI_DIST:-}" \
  "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now" >/dev/null
cmake --build "$out" -j2 --target tarnhold tarnhold-desktop-files >&2
rm -f "$out"/tarnhold_*.deb
(cd "$out" && cpack -G DEB >&2)
ls "$out"/tarnhold_*.deb
