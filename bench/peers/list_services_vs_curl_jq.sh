#!/usr/bin/env bash
# The 100,000-service list as picker lines: `vemira list services` against curl piped into
# jq printing the same 24 columns, both from a vemira-sandbox serving the large list.
# Targets: vemira faster than curl+jq; vemira's peak memory at most 5 times the answer's size.
set -euo pipefail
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
vemira_run=("$vemira" list services --service-type="$type")
# shellcheck disable=SC2016  # $1..$3 are the inner shell's arguments
curl_jq_run=(bash -c 'set -o pipefail; curl -sS --fail --cacert "$1" "$2" | jq -r -f "$3"' curl_jq
  "$ca" "$address" "$work/columns.jq")

# Once, outside the timing: the answer's size and the same number of lines from both.
answer_bytes=$(curl -sS --fail --cacert "$ca" -o /dev/null -w '%{size_download}' "$address")
vemira_lines=$("${vemira_run[@]}" | wc -l)
jq_lines=$("${curl_jq_run[@]}" | wc -l)
if [ "$vemira_lines" != "$jq_lines" ]; then
  echo "line counts differ: vemira $vemira_lines, curl+jq $jq_lines"
  exit 1
fi

# best_of3 COMMAND...: the least wall time of three runs and the peak RSS (kB) of that run
# (for a pipeline, that of its largest process).
best_of3() {
  local best="" peak="" took kb
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r took kb <"$work/time"
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
      peak=$kb
    fi
  done
  echo "$best $peak"
}
read -r vemira_s vemira_kb < <(best_of3 "${vemira_run[@]}")
read -r jq_s jq_kb < <(best_of3 "${curl_jq_run[@]}")

printf 'answer: %s bytes; both print %s lines\n' "$answer_bytes" "$vemira_lines"
printf 'vemira list services: %s s, peak RSS %s kB\n' "$vemira_s" "$vemira_kb"
printf 'curl | jq:            %s s (largest process peak RSS %s kB)\n' "$jq_s" "$jq_kb"
awk -v v="$vemira_s" -v j="$jq_s" 'BEGIN {
  printf "vemira / curl+jq time: %.2f (target < 1) %s\n", v / j, (v < j ? "PASS" : "MISS") }'
awk -v kb="$vemira_kb" -v a="$answer_bytes" 'BEGIN {
  r = kb * 1024 / a
  printf "vemira peak RSS / answer size: %.2f (target <= 5) %s\n", r, (r <= 5 ? "PASS" : "MISS") }'
