#!/usr/bin/env bash
# `vemira journal list --search WORD` on a journal of JOURNAL_ENTRIES submissions (default
# 1,000,000, made by journal_generate) against `grep -c WORD` over the same entries exported
# as JSON lines, whole processes alternated, medians of 5; then the journal's size on disk
# against the raw bytes of its bodies; then the History window over that journal (its first
# paint and the longest stall while scrolled to its end, in-process, three runs).
set -euo pipefail
build=${VEMIRA_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}
entries=${JOURNAL_ENTRIES:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEMIRA_JOURNAL=$work/journal.sqlite
start=$EPOCHREALTIME
"$build/bench/journal_generate" "$VEMIRA_JOURNAL" "$entries"
echo "generated $entries entries in $(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN{printf "%.1f", e-s}') s"
"$build/cli/vemira" journal export "$work/entries.jsonl"
word=note$((entries / 2))  # one entry's comment: a word as a tester searches it
time_of() { local s=$EPOCHREALTIME; "$@" >/dev/null; awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN{printf "%.4f\n", e-s}'; }
for _ in 1 2 3 4 5; do
  time_of "$build/cli/vemira" journal list --search "$word" >>"$work/vemira.runs"
  time_of grep -c "$word" "$work/entries.jsonl" >>"$work/grep.runs"
done
median() { sort -n "$1" | sed -n 3p; }
v=$(median "$work/vemira.runs"); g=$(median "$work/grep.runs")
echo "vemira journal list --search $word: $v s; grep -c over $(du -m "$work/entries.jsonl" | cut -f1) MB of JSON lines: $g s; $(awk -v v="$v" -v g="$g" 'BEGIN{printf "%.1f", g/v}')x faster"
echo "matches: vemira $("$build/cli/vemira" journal list --search "$word" | tail -n +2 | wc -l), grep $(grep -c "$word" "$work/entries.jsonl")"
raw=$(sqlite3 "$VEMIRA_JOURNAL" "SELECT sum(request_bytes + answer_bytes) FROM exchange")
disk=$(stat -c %s "$VEMIRA_JOURNAL")
echo "size on disk $disk bytes for $raw bytes of bodies: $(awk -v d="$disk" -v r="$raw" 'BEGIN{printf "%.2f", d/r}')x"
for _ in 1 2 3; do
  QT_QPA_PLATFORM=offscreen "$build/bench/history_window_stall" "$VEMIRA_JOURNAL" 2>/dev/null
done
