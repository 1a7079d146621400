#!/usr/bin/env bash
# The service-code picker with 100,000 services (bench_picker_services, in-process), its load
# from showing to rows with the journal off and on, runs alternated, three each: the journal
# keeps the 50 MB answer of every load, compressed on its own thread.
set -euo pipefail
build=${VEMIRA_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_ms() { "$build/bench/bench_picker_services" 2>/dev/null | awk '/^load until filled/ {print $(NF-1)}'; }
for _ in 1 2 3; do
  VEMIRA_JOURNAL=off load_ms >>"$work/off"
  VEMIRA_JOURNAL="$work/journal.sqlite" load_ms >>"$work/on"
done
median() { sort -n "$1" | sed -n 2p; }
off=$(median "$work/off"); on=$(median "$work/on")
echo "100,000-service picker, showing to rows (in-process), medians of 3: journal off $off ms, on $on ms: $(awk -v a="$on" -v b="$off" 'BEGIN{printf "%.2f", a/b}')x (target at most 1.05x)"
