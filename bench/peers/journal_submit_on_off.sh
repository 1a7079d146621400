#!/usr/bin/env bash
# SUBMISSIONS (default 200) visit submissions to the sandbox by `vemira submit`, whole processes, journal on and
# off alternated one by one in the same run; the total wall time of each side.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
work=$(mktemp -d)
"$build/sandbox/vemira-sandbox" --port 0 --cert "$build/certs/server.pem" --key "$build/certs/server.key" \
  --data "$root/sandbox/data" >"$work/sandbox.out" 2>&1 &
sandbox=$!
trap 'kill $sandbox; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q listening "$work/sandbox.out" && break; sleep 0.1; done
export VEMIRA_SERVICE_URL=https://localhost:$(grep -o 'localhost:[0-9]*' "$work/sandbox.out" | cut -d: -f2)
export VEMIRA_CA_FILE=$build/certs/ca.pem
on=0; off=0
count=${SUBMISSIONS:-200}
for i in $(seq "$count"); do
  for side in on off; do
    if [ "$side" = on ]; then journal=$work/journal.sqlite; else journal=off; fi
    s=$EPOCHREALTIME
    VEMIRA_JOURNAL=$journal "$build/cli/vemira" submit visit --prescTypeId=3 --comments=bench$i >/dev/null
    t=$(awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN{printf "%.6f", e-s}')
    if [ "$side" = on ]; then on=$(awk -v a="$on" -v b="$t" 'BEGIN{print a+b}'); else off=$(awk -v a="$off" -v b="$t" 'BEGIN{print a+b}'); fi
  done
done
echo "$count vemira submit visit, journal on: $on s, off: $off s: $(awk -v a="$on" -v b="$off" 'BEGIN{printf "%.3f", a/b}')x"
echo "entries recorded: $(VEMIRA_JOURNAL=$work/journal.sqlite "$build/cli/vemira" journal list | tail -n +2 | wc -l)"
