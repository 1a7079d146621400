#!/usr/bin/env bash
# Writes N case rows (visits the sandbox registers, each expecting error_Code 0 and an
# identifier) as a case file; the same file is newman's data file. The patient is the
# console's start value in both (newman reads a cell of digits as a number, dropping its
# leading zeros).
# usage: make_cases.sh N OUT.csv
set -euo pipefail
count=${1:?usage: make_cases.sh N OUT.csv}
out=${2:?usage: make_cases.sh N OUT.csv}
awk -v n="$count" 'BEGIN {
  print "name,kind,prescTypeId,comments,expect_error_Code,expect_head_EPRSC_ID"
  for (i = 1; i <= n; i++) printf "case %d,visit,3,row %d,0,*\n", i, i
}' >"$out"
