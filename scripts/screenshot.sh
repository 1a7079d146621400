#!/usr/bin/env bash
# Renders the console under Xvfb, against the local sandbox, with a prescription type and a
# service type picked so that their Persian descriptions stand in the captions, and saves
# the screen as a PNG (default docs/console.png). With "runner" after the file's name, the
# Runner after a run of a case file of every kind instead (default docs/runner.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
shot=${2:-console}
case $shot in console | runner) ;; *) echo "usage: screenshot.sh [OUT.png] [console|runner]" >&2; exit 2 ;; esac
out=$(realpath -m "${1:-docs/$shot.png}")
scripts/install_deps.sh
command -v import >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq --no-install-recommends imagemagick >/dev/null; }
cmake --preset default >/dev/null
cmake --build --preset default --target "${shot}_screenshot" vemira_certs >/dev/null
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1000x600x24" \
  bash -c '"$1" "$2" & app=$!; for _ in $(seq 100); do [ -f "$2.ready" ] && break; sleep 0.1; done; import -window root "$2"; kill $app' \
  _ "$root/build/default/tests/windows/${shot}_screenshot" "$out"
rm -f "$out.ready"
echo "saved $out"
