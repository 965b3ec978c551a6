#!/usr/bin/env bash
# Builds echolab (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target echolab echolab-render
exec ./build/echolab "$@"
