#!/usr/bin/env bash
# Builds echolab (installing what is missing) and runs every test: the suite
# in the normal build, with the software extended format, in the ARM64
# cross build under qemu-user, the golden sessions of a clang++ Release
# build, the suite under AddressSanitizer and UBSan, the fuzz targets (their
# kept inputs, and a bounded run of each), the browser edition in headless
# chromium, then the Debian package. The presets build with -Werror.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=$(mktemp)
times_file=$(mktemp)
timings=$(mktemp)
trap 'rm -f "$log" "$times_file" "$timings"' EXIT
# Each phase's wall time, and the CPU time of all it ran (what a machine
# with fewer cores pays), shown as it ends and again before the closing line.
# `times` runs in this shell, not a subshell: a subshell counts no children.
children_cpu() {
  awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, "m"); s += t[1] * 60 + t[2] } }
       END { printf "%.1f", s }' "$times_file"
}
suite_start=$(date +%s.%N)
timed() {
  local name=$1 wall cpu status=0
  shift
  wall=$(date +%s.%N)
  times >"$times_file"
  cpu=$(children_cpu)
  "$@" || status=$?
  times >"$times_file"
  awk -v name="$name" -v w0="$wall" -v w1="$(date +%s.%N)" -v c0="$cpu" -v c1="$(children_cpu)" \
    'BEGIN { printf "time: %-22s %6.0f s wall %7.0f s CPU\n", name, w1 - w0, c1 - c0 }' | tee -a "$timings"
  return "$status"
}
build() {
  cmake --preset "$1" >/dev/null &&
  cmake --build --preset "$1"
}
timed install-deps bash tools/install-deps.sh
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

timed "default build" build default
timed "default tests" run_suite ctest --preset default -j "$jobs"

# The unit and golden tests with the software extended format that every
# processor without an x87 unit uses: it must give the same bits. (The
# terminal, window and browser tests do not depend on the format, nor does
# the classroom's server, which this build leaves out.)
timed "soft build" build soft
timed "soft tests" run_suite ctest --preset soft -j "$jobs"

# ARM64: the cross build of both programs and the tests, whose in-process
# unit and golden cases run under qemu-user. Under the emulator run the cases
# whose expected results are fixed bits (the golden sessions, the known
# scenes, the numeric operations, the texts read and written) and one pass of
# the fast sweep against the reference over the example stacks. Left to the
# native builds, which run the same source in the same format: the cases
# that compare two of the program's own computations over many more stacks
# (the same stacks under the other rules and in clusters, random tables, the
# answer key's paths, a run ended at every point), the slowest property
# cases, and the tests that fork and exec the renderer, which hang under
# qemu-user.
timed "aarch64 deps" bash tools/install-deps.sh aarch64
timed "aarch64 build" build aarch64
timed "aarch64 tests" run_suite ctest --preset aarch64 -j "$jobs"

# A Release build with clang++ under fast-math CXXFLAGS, which the build
# must override: the golden sessions come out the same (only what they need
# is built).
timed "clang-release build" build clang-release
timed "clang-release tests" run_suite ctest --preset clang-release -j "$jobs"

# The suite under the sanitizers, but for what runs no code of this build:
# the lint checks, and the browser's part of the printed pages (the pages
# are written by the renderer, whose runs the unit and golden cases check);
# and the spread of the lab tasks' barrier counts, a statistic of many seeds
# whose code the other lab-task cases run under the sanitizers.
timed "asan build" build asan
timed "asan tests" run_suite ctest --preset asan -j "$jobs"

# The fuzz targets alone (they link the core), with clang's sanitizers.
timed "fuzz build" build fuzz
timed "fuzz tests" run_suite ctest --preset fuzz -j "$jobs"

# The browser edition: the page built into build-web/ and played in
# headless chromium; its sessions are compared with the normal build's.
timed "web build" bash tools/web.sh
timed "web tests" run_suite ctest --test-dir build-web -j 4 --output-on-failure

# The Debian package: built in a throwaway Debian root from a clean copy,
# checked with lintian, installed there with apt-get, its files and golden
# output checked, purged again; nothing is installed on this machine.
# Exit 77 is a skip (no root, or no debootstrap).
# (Its status in a name of its own: timed's local status would hide it.)
package_status=0
package_test() {
  set +e
  bash tools/package-test.sh 2>&1 | tee -a "$log"
  package_status=${PIPESTATUS[0]}
  set -e
}
timed package package_test
if [ "$package_status" -ne 0 ] && [ "$package_status" -ne 77 ]; then
  echo "package test failed" | tee -a "$log"
  failed_suites=$((failed_suites + 1))
fi

times >"$times_file"
echo "Time by phase ($(nproc) cores):"
cat "$timings"
awk -v w0="$suite_start" -v w1="$(date +%s.%N)" -v c="$(children_cpu)" \
  'BEGIN { printf "time: %-22s %6.0f s wall %7.0f s CPU\n", "all", w1 - w0, c }'

# One closing line over all the suites.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     /^package test passed$/ { total += 1 }
     /^package test failed$/ { total += 1; failed += 1 }
     END { printf "echolab: %d passed, %d failed\n", total - failed, failed }' "$log"
[ "$failed_suites" -eq 0 ]
