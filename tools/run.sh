#!/usr/bin/env bash
# Builds echolab (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default --target echolab echolab-render
exec ./build/echolab "$@"
