#!/usr/bin/env bash
# Installs what is missing, builds, starts the local sandbox service on loopback and opens
# the console against it, trusting the sandbox's test authority; the sandbox stops when the
# console closes. Without a display (no DISPLAY or WAYLAND_DISPLAY) the console runs on a
# virtual one (Xvfb), which shows nothing: that is for trying the start-up only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target Test_Vemira vemira-sandbox vemira_certs >/dev/null
build="$root/build/default"

port=${VEMIRA_SANDBOX_PORT:-0}
fifo=$(mktemp -u)
mkfifo "$fifo"
"$build/sandbox/vemira-sandbox" --port "$port" >"$fifo" &
sandbox=$!
trap 'kill $sandbox 2>/dev/null; wait $sandbox 2>/dev/null; rm -f "$fifo"' EXIT
read -r line <"$fifo"
echo "sandbox: $line"
export VEMIRA_SERVICE_URL=${line#listening on }
export VEMIRA_CA_FILE="$build/certs/ca.pem"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running the console on a virtual one (xvfb-run)" >&2
  xvfb-run -a "$build/app/Test_Vemira"
else
  "$build/app/Test_Vemira"
fi
