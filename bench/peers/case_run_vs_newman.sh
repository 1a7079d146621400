#!/usr/bin/env bash
# 10,000 cases against the sandbox (another process), whole processes, in one run:
# `vemira run` vs the same cases as a Postman collection with the CSV as its data file, run
# by `newman run`, vs one `vemira submit` per case in a shell loop. Then the peak memory of
# `vemira run` on 10,000 and on 100,000 cases, both writing their JUnit and HTML reports.
# newman is installed here (npm) when missing; no test needs it.
# Environment: CASES (10000), LARGE_CASES (100000), VEMIRA_RUNS (3), NEWMAN_RUNS (1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
vemira=$build/cli/vemira
cases=${CASES:-10000}
large_cases=${LARGE_CASES:-100000}
vemira_runs=${VEMIRA_RUNS:-3}
newman_runs=${NEWMAN_RUNS:-1}
work=$(mktemp -d)
sandbox_pid=
trap '[ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=lib/whole_process.sh
source "$root/bench/peers/lib/whole_process.sh"

command -v newman >/dev/null || npm install --global --silent newman >/dev/null

"$root/bench/cases/make_cases.sh" "$cases" "$work/cases.csv"
"$root/bench/cases/make_cases.sh" "$large_cases" "$work/large.csv"

"$build/sandbox/vemira-sandbox" --port 0 >"$work/sandbox.out" 2>&1 &
sandbox_pid=$!
for _ in $(seq 100); do grep -q listening "$work/sandbox.out" && break; sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$work/sandbox.out")
export VEMIRA_SERVICE_URL=$base VEMIRA_CA_FILE=$build/certs/ca.pem
print_load
echo "target: $base, $cases cases"

vemira_run() { peak_time "$vemira" run "$work/cases.csv"; }
newman_run() {
  peak_time newman run "$root/bench/cases/collection.json" -d "$work/cases.csv" --env-var "base=$base" \
    --ssl-extra-ca-certs "$VEMIRA_CA_FILE" --reporters cli --reporter-cli-no-summary --silent
}
submit_loop() {
  # What a tester scripts today: one process per case, the fields from the file.
  peak_time bash -c '
    tail -n +2 "$1" | while IFS=, read -r _ _ type comments _ _; do
      "$2" submit visit "--prescTypeId=$type" "--comments=$comments" | grep -q "^error_Code:0" || echo fail
    done' _ "$work/cases.csv" "$vemira"
}

for ((i = 0; i < vemira_runs; i++)); do
  measure vemira_run
  if [ "$i" -lt "$newman_runs" ]; then measure newman_run; fi
done
measure submit_loop

v=$(median_of vemira_run 1)
n=$(median_of newman_run 1)
l=$(median_of submit_loop 1)
awk -v v="$v" -v n="$n" -v l="$l" -v c="$cases" 'BEGIN {
  printf "vemira run: %.2f s (%.2f ms a case)\n", v, 1000 * v / c
  printf "newman run: %.2f s: %.1fx vemira run\n", n, n / v
  printf "shell loop of vemira submit: %.2f s: %.1fx vemira run\n", l, l / v
}'
echo "vemira run runs $(range_of vemira_run 1) s; newman $(range_of newman_run 1) s"

memory_small() { peak_time "$vemira" run "$work/cases.csv" --concurrency 4 --junit "$work/s.xml" --html "$work/s.html"; }
memory_large() { peak_time "$vemira" run "$work/large.csv" --concurrency 4 --junit "$work/l.xml" --html "$work/l.html"; }
measure memory_small
measure memory_large
s=$(median_of memory_small 2)
g=$(median_of memory_large 2)
awk -v s="$s" -v g="$g" -v c="$cases" -v lc="$large_cases" 'BEGIN {
  printf "peak RSS of vemira run with --junit and --html: %d cases %.1f MB, %d cases %.1f MB: %.3fx\n",
    c, s / 1024, lc, g / 1024, g / s
}'
