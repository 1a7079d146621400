#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for the given number of seconds
# (default 20) on its seed corpus; fails on the first finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
found=0
for fuzzer in "$root"/build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  seeds="$root/tests/fuzz/corpus_${name#fuzz_}"
  corpus=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 "$corpus" \
       -artifact_prefix="$root/build/fuzz/${name}-" 2>"$root/build/fuzz/$name.log"; then
    tail -n 40 "$root/build/fuzz/$name.log"
    found=1
  fi
  rm -rf "$corpus"
done
[ $found -eq 0 ]
