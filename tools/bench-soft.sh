#!/usr/bin/env bash
# The software extended format's speed: runs the fast sweep's benchmarks in
# the normal build and in the soft build and prints, per stack, the time of
# the software format over that of the x87 unit.
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-simulation/(random-40|five-alive|table-full)/fast}"
for preset in default soft; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target simulation_bench >/dev/null
done
hard=$(mktemp) soft=$(mktemp)
trap 'rm -f "$hard" "$soft"' EXIT
build/bench/simulation_bench --benchmark_filter="$filter" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$hard" --benchmark_out_format=json >/dev/null
build-soft/bench/simulation_bench --benchmark_filter="$filter" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$soft" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$hard" "$soft" <<'PY'
import json, sys
def medians(path):
    return {b["run_name"]: b["real_time"] for b in json.load(open(path))["benchmarks"]
            if b.get("aggregate_name") == "median"}
hard, soft = medians(sys.argv[1]), medians(sys.argv[2])
for name in hard:
    print(f"{name}: x87 {hard[name]:.3g}, software {soft[name]:.3g} ({soft[name] / hard[name]:.2f}x)")
PY
