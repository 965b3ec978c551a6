#!/bin/bash
# The caught family's cycles as whole echolab-render processes: for each
# stack the least processor time (user + system) of N runs, each pinned to
# the given cores. The family's target is 2 s a cycle.
# Usage: bash bench/caught_family.sh [BUILD] [RUNS] [CORES]   (default: build 3 6-14)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
cores=${3:-6-14}
# stack_answers names every stack when it is given none (and ends with 2).
stacks="caught-head-848 caught-two-848 caught-distinct-848 $( ("$build/bench/stack_answers" 2>&1 || true) |
  tr ' ' '\n' | grep -E '^caught-(range|shuffled|two-[0-9]|head-1)' | grep -v -- '-848$' | tr '\n' ' ')"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-26s %8s\n' stack seconds
for s in $stacks; do
  "$build/bench/stack_answers" "$s" > "$work/answers.txt"
  best=
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    TIMEFORMAT='%U %S'
    t=$( { time taskset -c "$cores" "$build/echolab-render" -o "$work/out" "$work/answers.txt" > /dev/null; } 2>&1 )
    sum=$(awk '{printf "%.2f", $1 + $2}' <<< "$t")
    if [ -z "$best" ] || awk "BEGIN{exit !($sum < $best)}"; then best=$sum; fi
  done
  printf '%-26s %8s\n' "$s" "$best"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
