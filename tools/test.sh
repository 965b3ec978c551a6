#!/usr/bin/env bash
# Builds echolab (installing what is missing) and runs every test: the suite
# in the normal build, with the software extended format, in the ARM64
# cross build under qemu-user, the golden sessions of a clang++ Release
# build, the suite under AddressSanitizer and UBSan, the fuzz targets (their
# kept inputs, and a bounded run of each), the browser edition in headless
# chromium, then the Debian package. The presets build with -Werror.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$jobs" | tee -a "$log"

# The unit and golden tests with the software extended format that every
# processor without an x87 unit uses: it must give the same bits. (The
# terminal, window and browser tests do not depend on the format.)
cmake --preset soft >/dev/null
cmake --build --preset soft
ctest --preset soft -j "$jobs" | tee -a "$log"

# ARM64: the cross build of both programs and the tests, whose in-process
# unit and property cases run under qemu-user (the slowest property cases,
# and the tests that fork and exec the renderer, which hang under qemu-user,
# are left to native runs).
bash tools/install-deps.sh aarch64
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64
ctest --preset aarch64 -j "$jobs" | tee -a "$log"

# A Release build with clang++ under fast-math CXXFLAGS, which the build
# must override: the golden sessions come out the same.
cmake --preset clang-release >/dev/null
cmake --build --preset clang-release
ctest --preset clang-release -j "$jobs" | tee -a "$log"

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$jobs" | tee -a "$log"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz -j "$jobs" | tee -a "$log"

# The browser edition: the page built into build-web/ and played in
# headless chromium; its sessions are compared with the normal build's.
bash tools/web.sh
ctest --test-dir build-web -j 4 --output-on-failure | tee -a "$log"

# The Debian package: built in a throwaway Debian root from a clean copy,
# checked with lintian, installed there with apt-get, its files and golden
# output checked, purged again; nothing is installed on this machine.
# Exit 77 is a skip (no root, or no debootstrap).
set +e
bash tools/package-test.sh 2>&1 | tee -a "$log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"

# One closing line over all the suites.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /^package test passed$/ { total += 1 }
     END { printf "echolab: %d passed, %d failed\n", total - failed, failed }' "$log"
