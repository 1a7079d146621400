#!/usr/bin/env bash
# The menu entry passes desktop-file-validate and starts the installed console.
# usage: check_desktop_entry.sh PREFIX VERSION
set -euo pipefail
prefix=$1
entry=$prefix/share/applications/org.testvemira.Test_Vemira.desktop
if ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate is missing (package desktop-file-utils): skipped"
  exit 77
fi
desktop-file-validate "$entry"
failed=0
for line in 'Type=Application' 'Name=Test_Vemira' 'Exec=Test_Vemira'; do
  grep -qx "$line" "$entry" || { echo "missing: $line"; failed=1; }
done
grep -q '^Categories=.*Development;' "$entry" || { echo "not in Development"; failed=1; }
grep -q '^Categories=.*Network;' "$entry" || { echo "not in Network"; failed=1; }
grep -q '^Comment=.' "$entry" || { echo "no comment"; failed=1; }
test -x "$prefix/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" || { echo "Exec names no installed program"; failed=1; }
exit $failed
