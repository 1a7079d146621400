#!/usr/bin/env bash
# Runs every benchmark program (build/default/bench/bench_*) and every peer timing script
# (bench/peers/*.sh), printing their figures. Builds the default preset first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
export VEMIRA_BUILD_DIR="$root/build/default"
# The benchmarks write to no user's journal; the journal's own timings name theirs.
export VEMIRA_JOURNAL=off
for bench in "$VEMIRA_BUILD_DIR"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
for peer in "$root"/bench/peers/*.sh; do
  [ -f "$peer" ] || continue
  echo "== $(basename "$peer")"
  bash "$peer"
done
