#!/usr/bin/env bash
# Builds echolab (installing what is missing) and runs every test: the suite
# in the normal build, the same suite under AddressSanitizer and UBSan, then
# the fuzz targets (their kept inputs, and a bounded run of each).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz -j "$jobs"
