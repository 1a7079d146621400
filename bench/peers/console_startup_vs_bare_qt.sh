#!/usr/bin/env bash
# Start-up of the console beside a bare Qt Widgets program showing one empty window, both
# timed as whole processes from exec to exit, ended right after their window's first paint
# (offscreen platform), alternated, median of 11 runs each; then the resident memory of
# each, idle half a second after that paint (median of 5).
set -euo pipefail
build=${VEMIRA_BUILD_DIR:?set by bench/run.sh}
console="$build/bench/console/startup_console"
bare="$build/bench/console/startup_bare"
export QT_QPA_PLATFORM=offscreen
runs=11

ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$console" >/dev/null 2>&1; "$bare" >/dev/null 2>&1  # warm the file cache
console_us=(); bare_us=()
for _ in $(seq $runs); do
  console_us+=("$(ms "$console")")
  bare_us+=("$(ms "$bare")")
done
c=$(printf '%s\n' "${console_us[@]}" | median)
b=$(printf '%s\n' "${bare_us[@]}" | median)

rss() { for _ in 1 2 3 4 5; do "$1" --rss 2>/dev/null | awk '/^rss_kib/ {print $2}'; done | median; }
crss=$(rss "$console"); brss=$(rss "$bare")

awk -v c="$c" -v b="$b" -v cr="$crss" -v br="$brss" 'BEGIN {
  printf "start-up to first paint, whole process: console %.1f ms, bare Qt window %.1f ms: %.2fx (target at most 1.5x)\n", c/1000, b/1000, c/b
  printf "resident memory idle after start-up: console %.1f MiB, bare Qt window %.1f MiB: %.2fx (target at most 1.3x)\n", cr/1024, br/1024, cr/br
}'
