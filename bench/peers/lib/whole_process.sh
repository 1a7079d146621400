# shellcheck shell=bash disable=SC2154  # $work comes from the script that sources this
# Whole-process timing for the peer scripts (sourced, not run: bench/run.sh runs only
# bench/peers/*.sh). Every measured program runs as a user runs it, its output to
# /dev/null. The wall time is the shell's clock around the whole command, a pipeline
# included; the peak memory is /usr/bin/time -v's "Maximum resident set size" of the one
# process that the command runs under peak_time.
#
# A command is a shell function, for example
#   vemira_file() { peak_time "$vemira" format "$answer"; }
# measure NAME: runs NAME once; appends "seconds kB" to $work/NAME.runs.
# round N NAME...: measures each NAME once, starting at the Nth and going round, so that no
#   program always follows the same one.
# median_of NAME COLUMN: the median of column 1 (seconds) or 2 (kB) of NAME's runs.
# Needs $work (a scratch folder) and /usr/bin/time.

# Runs per program: PEER_RUNS, else the script's own peer_runs, else 7; at least five.
peer_runs=${PEER_RUNS:-${peer_runs:-7}}
if [ "$peer_runs" -lt 5 ]; then peer_runs=5; fi

peak_time() { /usr/bin/time -v -o "$work/time.out" "$@"; }

measure() {
  local name=$1 start end kb
  rm -f "$work/time.out"
  start=$EPOCHREALTIME
  "$name" >/dev/null
  end=$EPOCHREALTIME
  kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.out")
  [ -n "$kb" ] || { echo "$name: no peak memory from /usr/bin/time" >&2; return 1; }
  awk -v s="$start" -v e="$end" -v kb="$kb" 'BEGIN { printf "%.4f %d\n", e - s, kb }' >>"$work/$name.runs"
}

round() {
  local n=$1 i
  shift
  for ((i = 0; i < $#; i++)); do
    local index=$(((n + i) % $# + 1))
    measure "${!index}"
  done
}

median_of() {
  sort -g -k"$2,$2" "$work/$1.runs" | awk -v c="$2" '
    { v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# range_of NAME COLUMN: "least-most" of a column of NAME's runs.
range_of() {
  sort -g -k"$2,$2" "$work/$1.runs" | awk -v c="$2" 'NR == 1 { a = $c } { b = $c } END { print a "-" b }'
}

# The load on the machine, for the record: these figures are only as good as its quiet.
print_load() { printf 'machine: %s cores, load average %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"; }
