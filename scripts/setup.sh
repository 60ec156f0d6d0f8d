#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages, then the interface's npm packages.
# Safe to run again; it only installs what is absent.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsqlite3-dev sqlite3
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libbz2-dev libzstd-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libre2-dev libbrotli-dev brotli
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-plugins-good gstreamer1.0-libav
  libsecret-1-dev dbus dbus-x11
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick libreoffice-writer-nogui libxtst-dev espeak-ng
  desktop-file-utils shared-mime-info libglib2.0-bin xdg-utils dpkg-dev file
  chromium
)
# Node.js 20 with npm: take the machine's own when it has one.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -y -q)
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get "${apt_opts[@]}" update
  $sudo apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
fi

# Interface packages, from the lock file when present.
if [ -f "$here/ui/package.json" ]; then
  cd "$here/ui"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
