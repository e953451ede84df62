#!/usr/bin/env bash
# Installs the Debian packages the build, the launcher and the tests need, then the npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git curl tar ca-certificates
  nlohmann-json3-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver
  openjdk-17-jdk-headless
  nodejs npm
  xvfb xauth openbox xdotool imagemagick dbus-x11 dbus-daemon x11-utils xdg-utils
  chromium fonts-dejavu-core
  dpkg-dev lintian desktop-file-utils appstream
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm may come from outside Debian (as on our machines); a working node counts.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if command -v java >/dev/null && command -v javac >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == openjdk-17-jdk-headless ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.tarnhold-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
