#!/usr/bin/env bash
# The exhaustive check of the attenuation's exp: builds tools/exp_check in
# the normal build and compares exp_attenuation with the C library's exp for
# every float q from 0 to 1 on all cores (a few minutes).
#   tools/exp-check.sh            the comparison; exits 1 on any difference
#   tools/exp-check.sh table      rewrites src/numeric/exp_table.inc from this
#                                 machine's libm (x86-64 Debian, FMA variant)
# Arguments after these go to exp_check (threads, stride).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target exp_check
if [ "${1:-}" = table ]; then
  shift
  build/exp_check table "$@" >src/numeric/exp_table.inc.new
  mv src/numeric/exp_table.inc.new src/numeric/exp_table.inc
  head -1 src/numeric/exp_table.inc
else
  build/exp_check "$@"
fi
