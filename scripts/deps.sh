#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are there.
set -euo pipefail
# Qt 6 Widgets for the windows, SDL2's audio for their sounds, a font with
# Cyrillic letters (for the screenshots), and an X server without a screen
# for looking at the windows.
pkgs=(cmake ninja-build g++ pkg-config zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
      libalglib-dev libjpeg62-turbo-dev libgif-dev
      qt6-base-dev fonts-dejavu-core xvfb libsdl2-dev)
missing=()
# clang and the libFuzzer runtime, for scripts/fuzz.sh
pkgs+=(clang libclang-rt-14-dev)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
