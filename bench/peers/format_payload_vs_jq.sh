#!/usr/bin/env bash
# Pretty-printing the 100,000-service answer (51.6 MB) as a user runs it: `vemira format
# FILE`, `cat FILE | vemira format` and `jq . FILE`, each a whole process with its output
# to /dev/null, alternated in one run; medians of PEER_RUNS (default 8, at least 5) runs
# each, peak memory from /usr/bin/time -v (lib/whole_process.sh). In each round, beside
# them, the in-process reference of bench_format_payload: a bare read of the file plus
# FormatPayload.
# Targets: `vemira format FILE` at most 1.3 times the in-process reference and at least 12
# times faster than `jq .`; from standard input within 1.2 times the file form; peak memory
# at most 1.1 times the input plus the output.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
bench=$build/bench/bench_format_payload
vemira=$build/cli/vemira
command -v jq >/dev/null || { echo "jq is not installed; skipped"; exit 0; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time); skipped"; exit 0; }
if [ ! -x "$bench" ] || [ ! -x "$vemira" ]; then echo "bench_format_payload or vemira is not built; skipped"; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peer_runs=8
# shellcheck source-path=SCRIPTDIR source=lib/whole_process.sh
source "$root/bench/peers/lib/whole_process.sh"
answer=$work/answer.json
"$bench" --write_answer="$answer"

vemira_file() { peak_time "$vemira" format "$answer"; }
# A pipe, as the user's `cat FILE | vemira format` (a redirected file would be read as a file).
# shellcheck disable=SC2002
vemira_stdin() { cat "$answer" | peak_time "$vemira" format; }
jq_file() { peak_time jq . "$answer"; }

# The in-process reference, milliseconds (one repetition of at least a second).
in_process() {
  "$bench" --answer_file="$answer" --benchmark_filter='^BM_ReadFileAndFormatPayload/' \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >"$work/bench.out" 2>&1 ||
    { cat "$work/bench.out"; return 1; }
  jq -r '.benchmarks[] | select(.run_type == "iteration") | .real_time' "$work/bench.json" >>"$work/in_process.runs"
}

# Once, outside the timing: both forms write the same layout, and its size.
input_bytes=$(stat -c %s "$answer")
output_bytes=$("$vemira" format "$answer" | wc -c)
# shellcheck disable=SC2002
cmp -s <("$vemira" format "$answer") <(cat "$answer" | "$vemira" format) ||
  { echo "vemira format writes another layout from standard input"; exit 1; }

# Each round: jq, the in-process reference, then the two forms of vemira, which of them
# goes first alternating. On this machine the process that runs right after jq, which
# frees some 375 MB, pays two to three times over for the fresh memory it touches (the
# virtual machine hands freed memory back to its host); the reference takes that in the
# runs that Google Benchmark uses only to settle its iteration count.
print_load
for ((n = 0; n < peer_runs; n++)); do
  if ((n % 2 == 0)); then order=(vemira_file vemira_stdin); else order=(vemira_stdin vemira_file); fi
  measure jq_file
  in_process
  for name in "${order[@]}"; do measure "$name"; done
done
print_load

reference_ms=$(median_of in_process 1)
file_s=$(median_of vemira_file 1)
stdin_s=$(median_of vemira_stdin 1)
jq_s=$(median_of jq_file 1)
file_kb=$(median_of vemira_file 2)
stdin_kb=$(median_of vemira_stdin 2)
jq_kb=$(median_of jq_file 2)
printf 'answer: %s bytes in, %s bytes out; medians of %s runs each, alternated\n' "$input_bytes" "$output_bytes" "$peer_runs"
printf 'in-process, bare read + FormatPayload: %.1f ms (range %s)\n' "$reference_ms" \
  "$(sort -g "$work/in_process.runs" | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.1f-%.1f", a, b }')"
printf 'vemira format FILE:        %.3f s (range %s), peak RSS %s kB (range %s)\n' "$file_s" "$(range_of vemira_file 1)" "$file_kb" "$(range_of vemira_file 2)"
printf 'cat FILE | vemira format:  %.3f s (range %s), peak RSS %s kB (range %s)\n' "$stdin_s" "$(range_of vemira_stdin 1)" "$stdin_kb" "$(range_of vemira_stdin 2)"
printf 'jq . FILE:                 %.3f s (range %s), peak RSS %s kB\n' "$jq_s" "$(range_of jq_file 1)" "$jq_kb"
verdict() { awk -v r="$1" -v bound="$2" -v sense="$3" 'BEGIN { ok = sense == "<=" ? r <= bound : r >= bound; print (ok ? "PASS" : "MISS") }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
r=$(ratio "$file_s" "$(awk -v m="$reference_ms" 'BEGIN { print m / 1000 }')")
printf 'vemira format FILE / in-process reference: %s (target <= 1.3) %s\n' "$r" "$(verdict "$r" 1.3 "<=")"
r=$(ratio "$jq_s" "$file_s")
printf 'jq . / vemira format FILE: %s (target >= 12) %s\n' "$r" "$(verdict "$r" 12 ">=")"
r=$(ratio "$stdin_s" "$file_s")
printf 'standard input / file: %s (target <= 1.2) %s\n' "$r" "$(verdict "$r" 1.2 "<=")"
for form in file stdin; do
  kb=$([ "$form" = file ] && echo "$file_kb" || echo "$stdin_kb")
  r=$(awk -v kb="$kb" -v i="$input_bytes" -v o="$output_bytes" 'BEGIN { printf "%.3f", kb * 1024 / (i + o) }')
  printf 'peak RSS (%s) / (input + output): %s (target <= 1.1) %s\n' "$form" "$r" "$(verdict "$r" 1.1 "<=")"
done
