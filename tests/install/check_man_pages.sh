#!/usr/bin/env bash
# Each manual page renders with `man -l`, without a formatter warning, with its sections.
# usage: check_man_pages.sh PREFIX VERSION
set -euo pipefail
prefix=$1 version=$2
if ! command -v man >/dev/null; then
  echo "man is missing (package man-db): skipped"
  exit 77
fi
failed=0
for page in vemira Test_Vemira vemira-sandbox; do
  file=$prefix/share/man/man1/$page.1.gz
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || echo "man failed")
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    failed=1
  fi
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || { echo "$page: no $section section"; failed=1; }
  done
  grep -Eq "^$page +- " <<<"$(sed -n '/^NAME$/,/^$/p' <<<"$text" | sed 's/^ *//')" || {
    echo "$page: NAME does not start with the program's name"; failed=1; }
  grep -q "Test_Vemira $version" <<<"$text" || { echo "$page: no version $version in the footer"; failed=1; }
done
exit $failed
