#!/usr/bin/env bash
# Builds the programs and starts the server on the demo working folder
# demo/, which is created on the first run.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build/normal -G Ninja >/dev/null
cmake --build build/normal -j "$(nproc)"
if [ ! -x build/normal/server/server ]; then
  echo "The server program is not built yet."
  exit 0
fi
if [ ! -x build/normal/server/make_demo ]; then
  echo "The demo folder builder is not built yet."
  exit 0
fi
[ -f demo/setup.ini ] || build/normal/server/make_demo demo
exec build/normal/server/server --headless --workdir demo "$@"
