#!/usr/bin/env bash
# Pretty-printing the 100,000-service answer: `jq .` against FormatPayload, each as a whole
# program run on the same file (reading it, laying it out, writing to /dev/null).
# Target: FormatPayload at least 10 times faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
bench=$build/bench/bench_format_payload
command -v jq >/dev/null || { echo "jq is not installed; skipped"; exit 0; }
[ -x "$bench" ] || { echo "$bench is not built; skipped"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
answer=$work/answer.json
"$bench" --write_answer="$answer"

seconds() {  # best of three wall-clock runs of "$@", output to /dev/null
    local best="" start took
    for _ in 1 2 3; do
        start=$EPOCHREALTIME
        "$@" >/dev/null
        took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}

ours=$(seconds "$bench" --format_file="$answer")
theirs=$(seconds jq . "$answer")
printf 'answer: %s bytes\n' "$(stat -c %s "$answer")"
printf 'jq .:          %s s\n' "$theirs"
printf 'FormatPayload: %s s\n' "$ours"
awk -v t="$theirs" -v o="$ours" 'BEGIN { printf "jq / FormatPayload: %.1f (target at least 10)\n", t / o }'
