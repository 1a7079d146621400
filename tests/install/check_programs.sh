#!/usr/bin/env bash
# The installed programs, run from the staging folder by a user with a fresh home: the
# sandbox makes its own authority and certificate there and names the authority; the
# installed vemira lists, submits and formats against it (loopback only), and trusts it
# only when told to. Both programs give the project's version.
# usage: check_programs.sh PREFIX VERSION
set -uo pipefail
prefix=$1 version=$2
home=$(mktemp -d)
sandbox=
stop_sandbox() {
  if [ -n "$sandbox" ]; then
    kill "$sandbox" 2>/dev/null
    wait "$sandbox" 2>/dev/null
    sandbox=
  fi
}
trap 'stop_sandbox; rm -rf "$home"' EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_STATE_HOME VEMIRA_SERVICE_URL VEMIRA_CA_FILE

failed=0
fail() { echo "$*"; failed=1; }
same() {  # what got expected
  [ "$2" = "$3" ] || fail "$1: got \"$2\", expected \"$3\""
}

same "Test_Vemira --version" "$("$prefix/bin/Test_Vemira" --version)" "Test_Vemira $version"
same "vemira-sandbox --version" "$("$prefix/bin/vemira-sandbox" --version)" "vemira-sandbox $version"

# start_sandbox: starts it on a free loopback port and waits for its two lines.
start_sandbox() {
  "$prefix/bin/vemira-sandbox" --port 0 >"$home/sandbox.out" 2>"$home/sandbox.err" &
  sandbox=$!
  for _ in $(seq 100); do
    [ "$(wc -l <"$home/sandbox.out")" -ge 2 ] && return 0
    kill -0 "$sandbox" 2>/dev/null || break
    sleep 0.1
  done
  echo "the sandbox did not start: $(cat "$home/sandbox.out" "$home/sandbox.err")"
  exit 1
}

start_sandbox
folder=$home/.local/share/vemira-sandbox
address=$(sed -n '1s/^listening on //p' "$home/sandbox.out")
[[ $address =~ ^https://localhost:[0-9]+$ ]] || fail "no address on the first line: $(cat "$home/sandbox.out")"
same "the second line" "$(sed -n 2p "$home/sandbox.out")" \
  "test authority: $folder/ca.pem (point VEMIRA_CA_FILE at it)"
same "what the first start says" "$(cat "$home/sandbox.err")" \
  "vemira-sandbox: made a test authority and certificate in $folder"
same "the certificate folder's mode" "$(stat -c %a "$folder")" 700
same "the key's mode" "$(stat -c %a "$folder/server.key")" 600
[ ! -e "$folder/ca.key" ] || fail "the authority's key was kept"

# Not trusted unless asked: without VEMIRA_CA_FILE the certificate check fails.
VEMIRA_SERVICE_URL=$address "$prefix/bin/vemira" list prescription-type >"$home/out" 2>&1
same "list without the authority, exit status" $? 1
grep -q '^error:' "$home/out" || fail "list without the authority: $(cat "$home/out")"

export VEMIRA_SERVICE_URL=$address VEMIRA_CA_FILE=$folder/ca.pem
"$prefix/bin/vemira" list prescription-type >"$home/out" 2>&1
same "list, exit status" $? 0
[ "$(wc -l <"$home/out")" -ge 2 ] || fail "list printed no entries: $(cat "$home/out")"
[[ $(head -1 "$home/out") == *$'\t'* ]] || fail "list printed no column names: $(head -1 "$home/out")"

"$prefix/bin/vemira" submit visit --prescTypeId=3 >"$home/out" 2>&1
same "submit, exit status" $? 0
same "submit's error_Code line" "$(sed -n 2p "$home/out")" "error_Code:0"
grep -q '^head_EPRSC_ID:.' "$home/out" || fail "submit got no prescription id: $(cat "$home/out")"

same "format" "$(printf '{"a":[1,"b"]}' | "$prefix/bin/vemira" format | tr -d '\r')" \
  "$(printf '{\n  "a":\n  [\n    1,\n    "b"\n  ]\n}')"

# A second start keeps the user's certificate.
authority=$(sha256sum <"$folder/ca.pem")
stop_sandbox
start_sandbox
same "the second start's authority" "$(sha256sum <"$folder/ca.pem")" "$authority"
same "what the second start says" "$(cat "$home/sandbox.err")" ""
exit $failed
