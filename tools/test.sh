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
# Runs one suite into the log. A failing suite does not stop the others:
# the closing line counts them all, and the script then fails.
failed_suites=0
run_suite() {
  set +e
  "$@" 2>&1 | tee -a "$log"
  local status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || failed_suites=$((failed_suites + 1))
}

cmake --preset default >/dev/null
cmake --build --preset default
run_suite ctest --preset default -j "$jobs"

# The unit and golden tests with the software extended format that every
# processor without an x87 unit uses: it must give the same bits. (The
# terminal, window and browser tests do not depend on the format.)
cmake --preset soft >/dev/null
cmake --build --preset soft
run_suite ctest --preset soft -j "$jobs"

# ARM64: the cross build of both programs and the tests, whose in-process
# unit and property cases run under qemu-user (the slowest property cases,
# and the tests that fork and exec the renderer, which hang under qemu-user,
# are left to native runs).
bash tools/install-deps.sh aarch64
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64
run_suite ctest --preset aarch64 -j "$jobs"

# A Release build with clang++ under fast-math CXXFLAGS, which the build
# must override: the golden sessions come out the same.
cmake --preset clang-release >/dev/null
cmake --build --preset clang-release
run_suite ctest --preset clang-release -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan
run_suite ctest --preset asan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
run_suite ctest --preset fuzz -j "$jobs"

# The browser edition: the page built into build-web/ and played in
# headless chromium; its sessions are compared with the normal build's.
bash tools/web.sh
run_suite ctest --test-dir build-web -j 4 --output-on-failure

# The Debian package: built in a throwaway Debian root from a clean copy,
# checked with lintian, installed there with apt-get, its files and golden
# output checked, purged again; nothing is installed on this machine.
# Exit 77 is a skip (no root, or no debootstrap).
set +e
bash tools/package-test.sh 2>&1 | tee -a "$log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "package test failed" | tee -a "$log"
  failed_suites=$((failed_suites + 1))
fi

# One closing line over all the suites.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /^package test passed$/ { total += 1 }
     /^package test failed$/ { total += 1; failed += 1 }
     END { printf "echolab: %d passed, %d failed\n", total - failed, failed }' "$log"
[ "$failed_suites" -eq 0 ]
