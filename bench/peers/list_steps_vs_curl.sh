#!/usr/bin/env bash
# One load of the 100,000-service list as a user meets it, against the cost of the fetch
# itself, from one vemira-sandbox serving the large list:
#   curl fetching the answer over HTTPS to /dev/null        (the fetch alone)
#   vemira list services --service-type=T >/dev/null       (the whole command)
# each a whole process, alternated, medians of PEER_RUNS (default 7, at least 5) runs, peak
# memory from /usr/bin/time -v (lib/whole_process.sh); then, in the same run against the
# same address, the in-process breakdown of one load into its steps
# (bench_picker_list_steps: fetch, decode and layout, read into the record, pack rows,
# free, fill).
# Targets: vemira at most 4 times curl's time; vemira's peak memory at most 2.5 times the
# answer's size.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
vemira=$build/cli/vemira
sandbox=$build/sandbox/vemira-sandbox
steps=$build/bench/bench_picker_list_steps
ca=$build/certs/ca.pem
type=99
command -v curl >/dev/null || { echo "curl is not installed; skipped"; exit 0; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time); skipped"; exit 0; }
if [ ! -x "$vemira" ] || [ ! -x "$sandbox" ]; then
  echo "vemira or vemira-sandbox is not built; skipped"
  exit 0
fi

work=$(mktemp -d)
# shellcheck source-path=SCRIPTDIR source=lib/whole_process.sh
source "$root/bench/peers/lib/whole_process.sh"
sandbox_pid=""
cleanup() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sandbox" --port 0 --large-service-type "$type" --large-count 100000 >"$work/sandbox.out" 2>&1 &
sandbox_pid=$!
url=""
for _ in $(seq 1 200); do  # up to 20 s for the list to be made and the port bound
  url=$(sed -n 's/^listening on //p' "$work/sandbox.out")
  [ -n "$url" ] && break
  kill -0 "$sandbox_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { echo "vemira-sandbox did not start:"; cat "$work/sandbox.out"; exit 1; }
export VEMIRA_SERVICE_URL=$url VEMIRA_CA_FILE=$ca
address="$url/api/ws-services/?serviceType=$type"

vemira_list() { peak_time "$vemira" list services --service-type="$type"; }
curl_fetch() { peak_time curl -sS --fail --cacert "$ca" -o /dev/null "$address"; }

answer_bytes=$(curl -sS --fail --cacert "$ca" -o /dev/null -w '%{size_download}' "$address")
lines=$(vemira_list | wc -l)

print_load
for ((n = 0; n < peer_runs; n++)); do round "$n" vemira_list curl_fetch; done
print_load

vemira_s=$(median_of vemira_list 1)
vemira_kb=$(median_of vemira_list 2)
curl_s=$(median_of curl_fetch 1)
printf 'answer: %s bytes; vemira prints %s lines; medians of %s runs each, alternated\n' "$answer_bytes" "$lines" "$peer_runs"
printf 'vemira list services: %.3f s (range %s), peak RSS %s kB (range %s)\n' "$vemira_s" "$(range_of vemira_list 1)" "$vemira_kb" "$(range_of vemira_list 2)"
printf 'curl to /dev/null:    %.3f s (range %s)\n' "$curl_s" "$(range_of curl_fetch 1)"
awk -v v="$vemira_s" -v c="$curl_s" 'BEGIN {
  printf "vemira / curl time: %.2f (target <= 4) %s\n", v / c, (v <= 4 * c ? "PASS" : "MISS") }'
awk -v kb="$vemira_kb" -v a="$answer_bytes" 'BEGIN {
  r = kb * 1024 / a
  printf "vemira peak RSS / answer size: %.2f (target <= 2.5) %s\n", r, (r <= 2.5 ? "PASS" : "MISS") }'

if [ -x "$steps" ]; then
  echo "the same address, one load in its steps:"
  VEMIRA_BENCH_SERVICE_TYPE=$type "$steps" 2>/dev/null
  print_load
fi
