#!/usr/bin/env bash
# Builds everything and runs every test twice: in the normal build and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
jobs=$(nproc)
# The sanitizer run reports no leaks of Qt's and fontconfig's own caches.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for variant in normal sanitize; do
  dir=build/$variant
  san=OFF; [ "$variant" = sanitize ] && san=ON
  cmake -S . -B "$dir" -G Ninja -DALARMMON_SANITIZE=$san -DALARMMON_BENCH=$([ $san = ON ] && echo OFF || echo ON) >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
