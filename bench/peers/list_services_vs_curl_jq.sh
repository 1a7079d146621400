#!/usr/bin/env bash
# The 100,000-service list as picker lines, as a user runs it: `vemira list services`
# against curl piped into jq printing the same 24 columns, both from a vemira-sandbox
# serving the large list. Each a whole process (the pipeline as a whole) with its output to
# /dev/null, alternated in one run; medians of PEER_RUNS (default 7, at least 5) runs each,
# peak memory from /usr/bin/time -v (lib/whole_process.sh): vemira's, and jq's for the
# pipeline (its largest process).
# Targets: vemira faster than curl+jq; vemira's peak memory at most 5 times the answer's size.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
vemira=$build/cli/vemira
sandbox=$build/sandbox/vemira-sandbox
ca=$build/certs/ca.pem
type=1
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped"; exit 0; }
done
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

# The picker's columns: srvType spread out as srvType_*, whole numbers as text.
cat >"$work/columns.jq" <<'EOF_JQ'
(["srvId", "srvType_srvType", "srvType_srvTypeDes", "srvType_status", "srvType_statusstDate",
  "srvType_custType", "srvCode", "srvName", "srvBimSw", "srvSex", "srvPrice", "srvPriceDate",
  "doseCode", "parTarefGrp", "status", "statusstDate", "bGType", "gSrvCode", "agreementFlag",
  "isDeleted", "visible", "dentalServiceType", "wsSrvCode", "srvCodeComplete"] | @tsv),
(.data.list[] | [(.srvId | tostring), .srvType.srvType, .srvType.srvTypeDes, .srvType.status,
  .srvType.statusstDate, .srvType.custType, .srvCode, .srvName, .srvBimSw, .srvSex,
  (.srvPrice | tostring), .srvPriceDate, .doseCode, .parTarefGrp, .status, .statusstDate, .bGType,
  .gSrvCode, .agreementFlag, .isDeleted, .visible, .dentalServiceType, .wsSrvCode,
  .srvCodeComplete] | @tsv)
EOF_JQ
vemira_list() { peak_time "$vemira" list services --service-type="$type"; }
curl_jq() { curl -sS --fail --cacert "$ca" "$address" | peak_time jq -r -f "$work/columns.jq"; }

# Once, outside the timing: the answer's size and the same number of lines from both.
answer_bytes=$(curl -sS --fail --cacert "$ca" -o /dev/null -w '%{size_download}' "$address")
vemira_lines=$(vemira_list | wc -l)
jq_lines=$(curl_jq | wc -l)
if [ "$vemira_lines" != "$jq_lines" ]; then
  echo "line counts differ: vemira $vemira_lines, curl+jq $jq_lines"
  exit 1
fi

print_load
for ((n = 0; n < peer_runs; n++)); do round "$n" vemira_list curl_jq; done
print_load

vemira_s=$(median_of vemira_list 1)
vemira_kb=$(median_of vemira_list 2)
jq_s=$(median_of curl_jq 1)
jq_kb=$(median_of curl_jq 2)
printf 'answer: %s bytes; both print %s lines; medians of %s runs each, alternated\n' "$answer_bytes" "$vemira_lines" "$peer_runs"
printf 'vemira list services: %.3f s (range %s), peak RSS %s kB (range %s)\n' "$vemira_s" "$(range_of vemira_list 1)" "$vemira_kb" "$(range_of vemira_list 2)"
printf 'curl | jq:            %.3f s (range %s), jq peak RSS %s kB\n' "$jq_s" "$(range_of curl_jq 1)" "$jq_kb"
awk -v v="$vemira_s" -v j="$jq_s" 'BEGIN {
  printf "vemira / curl+jq time: %.2f (target < 1) %s\n", v / j, (v < j ? "PASS" : "MISS") }'
awk -v kb="$vemira_kb" -v a="$answer_bytes" 'BEGIN {
  r = kb * 1024 / a
  printf "vemira peak RSS / answer size: %.2f (target <= 5) %s\n", r, (r <= 5 ? "PASS" : "MISS") }'
