#!/usr/bin/env bash
# `vemira load` beside the general load tools `hey` and `wrk` (Debian's packages, installed
# here when missing; no test needs them), against the sandbox in another process, in one run:
#  1. the generator's CPU time (user + system, /usr/bin/time) per 10,000 visit submissions
#     over HTTPS kept alive, each tool at full speed on the same connections and body
#     (wrk with a Lua script for the POST), and `vemira load` at an open-model rate too;
#  2. a stalling sandbox (every Nth answer held M ms): the corrected and uncorrected 99th and
#     99.9th percentiles of `vemira load` on one connection beside `hey` on one worker at
#     the same rate (hey's from its per-request CSV);
#  3. the peak memory of a 10-second and of a 100-second `vemira load`.
# Environment: REQUESTS (10000), CONNECTIONS (4), OPEN_RATE (1000), STALL_EVERY (1000),
# STALL_MS (500), STALL_RATE (100), STALL_SECONDS (20), MEMORY_RATE (200), SHORT_SECONDS (10),
# LONG_SECONDS (100), RUNS (3), PARTS ("cpu stall memory": the parts to run, by those names).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
vemira=$build/cli/vemira
requests=${REQUESTS:-10000}
connections=${CONNECTIONS:-4}
open_rate=${OPEN_RATE:-1000}
stall_every=${STALL_EVERY:-1000}
stall_ms=${STALL_MS:-500}
stall_rate=${STALL_RATE:-100}
stall_seconds=${STALL_SECONDS:-20}
memory_rate=${MEMORY_RATE:-200}
short_seconds=${SHORT_SECONDS:-10}
long_seconds=${LONG_SECONDS:-100}
runs=${RUNS:-3}
parts=" ${PARTS:-cpu stall memory} "
work=$(mktemp -d)
sandbox_pid=
trap '[ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=lib/whole_process.sh
source "$root/bench/peers/lib/whole_process.sh"

missing=()
command -v hey >/dev/null || missing+=(hey)
command -v wrk >/dev/null || missing+=(wrk)
if [ ${#missing[@]} -gt 0 ]; then apt-get install -y -qq "${missing[@]}" >/dev/null; fi

# start_sandbox [OPTIONS...]: a sandbox of its own on a free port; sets $base.
start_sandbox() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid"; wait "$sandbox_pid" 2>/dev/null || true; fi
  "$build/sandbox/vemira-sandbox" --port 0 "$@" >"$work/sandbox.out" 2>&1 &
  sandbox_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/sandbox.out" && break; sleep 0.1; done
  base=$(sed -n 's/^listening on //p' "$work/sandbox.out")
}

# The visit `vemira load` sends (the console's start values, prescription type 3).
body='{"patient":"0079977009","mobile":"09129999999","prescType":{"prescTypeId":3},"prescDate":"14000401","expireDate":"14000430","docId":"1111111111","docMobileNo":"09121111111","docNationalCode":"1111111111","comments":"testComment","creatorType":"4","noteDetailEprscs":[]}'
printf '%s' "$body" >"$work/visit.json"
cat >"$work/post.lua" <<EOF
wrk.method = "POST"
wrk.body = [[$body]]
wrk.headers["Content-Type"] = "application/json"
EOF
export VEMIRA_CA_FILE=$build/certs/ca.pem VEMIRA_JOURNAL=off

# cpu_of FILE: user + system seconds from /usr/bin/time -v's report.
cpu_of() {
  awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$1"
}
# record NAME REQUESTS: appends "cpu-seconds requests" of the last timed run to NAME.cpu.
record() { echo "$(cpu_of "$work/time.out") $2" >>"$work/$1.cpu"; }
# cpu_per NAME: the median CPU seconds per $requests requests of NAME's runs.
cpu_per() {
  awk -v n="$requests" '{ print $1 / $2 * n }' "$work/$1.cpu" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

print_load
if [[ $parts == *" cpu "* ]]; then
  start_sandbox
  export VEMIRA_SERVICE_URL=$base
  echo "target: $base; $requests visit submissions a run, $connections connections, $runs runs each, alternated"

  # The seconds a full-speed run of $requests takes, for the tools that run for a time.
  seconds=$(("$requests" / 1000 + 1))
  vemira_full() {
    peak_time "$vemira" load --rate max --duration "${seconds}s" --connections "$connections" --json >"$work/v.json"
    record vemira_full "$(jq .sent "$work/v.json")"
  }
  vemira_open() {
    peak_time "$vemira" load --rate "$open_rate" --duration "$(awk -v n="$requests" -v r="$open_rate" 'BEGIN { print n / r }')" \
      --connections "$connections" --json >"$work/o.json"
    record vemira_open "$(jq .sent "$work/o.json")"
  }
  hey_full() {
    peak_time hey -n "$requests" -c "$connections" -m POST -T application/json -D "$work/visit.json" "$base/api/SendEpresc" \
      >"$work/h.txt"
    record hey_full "$(awk '/\[200\]/ { print $2 }' "$work/h.txt")"
  }
  wrk_full() {
    peak_time wrk -t 1 -c "$connections" -d "${seconds}s" -s "$work/post.lua" "$base/api/SendEpresc" >"$work/w.txt"
    record wrk_full "$(awk '/requests in/ { print $1 }' "$work/w.txt")"
  }
  for ((i = 0; i < runs; i++)); do round "$i" vemira_full hey_full wrk_full vemira_open; done
  v=$(cpu_per vemira_full)
  o=$(cpu_per vemira_open)
  h=$(cpu_per hey_full)
  w=$(cpu_per wrk_full)
  awk -v v="$v" -v o="$o" -v h="$h" -v w="$w" -v n="$requests" -v r="$open_rate" 'BEGIN {
    printf "generator CPU per %d visit submissions: vemira load --rate max %.3f s, hey %.3f s, wrk %.3f s\n", n, v, h, w
    printf "  vemira / wrk %.2fx, vemira / hey %.2fx; vemira load --rate %d (open model) %.3f s\n", v / w, v / h, r, o
  }'
  echo "  achieved: vemira $(jq -r '.rate_achieved | floor' "$work/v.json")/s, hey $(awk '/Requests\/sec/ { print int($2) }' "$work/h.txt")/s, wrk $(awk '/Requests\/sec/ { print int($2) }' "$work/w.txt")/s (last runs)"
fi

# The stall demonstration: one connection, the same rate, the same stalling sandbox.
if [[ $parts == *" stall "* ]]; then
  start_sandbox --stall-every "$stall_every" --stall-ms "$stall_ms"
  export VEMIRA_SERVICE_URL=$base
  "$vemira" load --rate "$stall_rate" --duration "${stall_seconds}s" --connections 1 --json >"$work/stall.json"
  start_sandbox --stall-every "$stall_every" --stall-ms "$stall_ms"
  hey -z "${stall_seconds}s" -c 1 -q "$stall_rate" -m POST -T application/json -D "$work/visit.json" -o csv \
    "$base/api/SendEpresc" >"$work/hey.csv"
  # hey's CSV: response-time (seconds) first; the percentile of rank round(p n), as vemira's.
  hey_at() {
    tail -n +2 "$work/hey.csv" | cut -d, -f1 | sort -g | awk -v p="$1" '
      { v[NR] = $1 } END { r = int(p / 100 * NR + 0.5); if (r < 1) r = 1; printf "%.1f", v[r] * 1000 }'
  }
  echo "stall: every ${stall_every}th answer held ${stall_ms} ms, ${stall_rate} requests a second for ${stall_seconds} s, one connection"
  jq -r '"  vemira load corrected:   p99 \(.latency_ms.corrected.p99) ms, p99.9 \(.latency_ms.corrected["p99.9"]) ms (\(.sent) requests, reliable: \(.reliable))",
         "  vemira load uncorrected: p99 \(.latency_ms.uncorrected.p99) ms, p99.9 \(.latency_ms.uncorrected["p99.9"]) ms"' \
    "$work/stall.json"
  echo "  hey -c 1 -q $stall_rate:       p99 $(hey_at 99) ms, p99.9 $(hey_at 99.9) ms ($(($(wc -l <"$work/hey.csv") - 1)) requests)"
fi

# Memory: a short and a long load at the same rate.
if [[ $parts == *" memory "* ]]; then
  start_sandbox
  export VEMIRA_SERVICE_URL=$base
  memory_short() { peak_time "$vemira" load --rate "$memory_rate" --duration "${short_seconds}s" --connections "$connections"; }
  memory_long() { peak_time "$vemira" load --rate "$memory_rate" --duration "${long_seconds}s" --connections "$connections"; }
  measure memory_short
  measure memory_long
  s=$(median_of memory_short 2)
  g=$(median_of memory_long 2)
  awk -v s="$s" -v g="$g" -v r="$memory_rate" -v a="$short_seconds" -v b="$long_seconds" 'BEGIN {
    printf "peak RSS of vemira load at %d/s: %d s %.1f MB, %d s %.1f MB: %.3fx\n", r, a, s / 1024, b, g / 1024, g / s
  }'
fi
print_load
