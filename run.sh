#!/usr/bin/env bash
# Builds the server and the police desk and starts the server on the demo
# working folder demo/, which is created on the first run (the demo user's
# password is printed then), with the desk's folder demo/desk/.
# The window shows when a display is available; otherwise the server says
# so and runs headless.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build/normal -G Ninja >/dev/null
cmake --build build/normal -j "$(nproc)" --target server make_demo patroldesk
[ -f demo/setup.ini ] || build/normal/server/make_demo demo
exec build/normal/server/server --workdir demo "$@"
