#!/usr/bin/env bash
# Builds what is missing, starts the local sandbox service and shows the console's work
# from the command line: the prescription types it serves and one visit submission.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build="$root/build/default"

port=${VEMIRA_SANDBOX_PORT:-0}
fifo=$(mktemp -u)
mkfifo "$fifo"
"$build/sandbox/vemira-sandbox" --port "$port" >"$fifo" &
sandbox=$!
trap 'kill $sandbox 2>/dev/null; rm -f "$fifo"' EXIT
read -r line <"$fifo"
echo "sandbox: $line"
export VEMIRA_SERVICE_URL=${line#listening on }
export VEMIRA_CA_FILE="$build/certs/ca.pem"

echo; echo '$ vemira list prescription-type'
"$build/cli/vemira" list prescription-type
echo; echo '$ vemira submit visit --prescTypeId=3 --save-log'
"$build/cli/vemira" submit visit --prescTypeId=3 --save-log
echo; echo '$ vemira submit drug-list --prescTypeId=1 --srvType=01 --srvCode=10101 --drugAmntId=3 --drugInstId=1 --expireDate=13991230'
"$build/cli/vemira" submit drug-list --prescTypeId=1 --srvType=01 --srvCode=10101 --drugAmntId=3 \
  --drugInstId=1 --expireDate=13991230 || true
echo; echo "exchange log: $build/cli/PostInput.txt, $build/cli/PostOutput.txt"
