#!/usr/bin/env bash
# Every file of the installed layout is where a Debian system looks for it, and nothing
# of the build's test authority came along.
# usage: check_files.sh PREFIX VERSION SOURCE_DIR
set -euo pipefail
prefix=$1
source_dir=$3
failed=0
expect() {  # test-flag path
  if ! test "$1" "$prefix/$2"; then
    echo "missing or wrong: $2 (test $1)"
    failed=1
  fi
}
for program in Test_Vemira vemira vemira-sandbox; do expect -x "bin/$program"; done
expect -f share/applications/org.testvemira.Test_Vemira.desktop
expect -f share/icons/hicolor/scalable/apps/org.testvemira.Test_Vemira.svg
expect -f share/bash-completion/completions/vemira
for page in vemira Test_Vemira vemira-sandbox; do expect -f "share/man/man1/$page.1.gz"; done
for doc in README.md copyright changelog.gz; do expect -f "share/doc/test-vemira/$doc"; done
# Every page and picture of docs/ (the README links to them), as the source tree holds them.
for doc in "$source_dir"/docs/*.md "$source_dir"/docs/*.png; do
  expect -f "share/doc/test-vemira/docs/${doc##*/}"
done
for list in prescription_types service_types services paraclinic_groups drug_amounts drug_instructions; do
  expect -f "share/test-vemira/sandbox-data/$list.json"
done

# No key, certificate or authority is installed: an installed sandbox makes its own.
found=$(find "$prefix" -name '*.pem' -o -name '*.key' -o -name '*.crt')
if [ -n "$found" ]; then
  echo "certificate material installed: $found"
  failed=1
fi
# Each drawn size is a PNG image of its folder's size (width and height in its IHDR header).
for size in 16 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x$size/apps/org.testvemira.Test_Vemira.png
  expect -f "$png"
  [ -f "$prefix/$png" ] || continue
  header=$(od -An -tx1 -N24 "$prefix/$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || { echo "not a PNG image: $png"; failed=1; }
  [ "${header:32:16}" = "$(printf '%08x%08x' "$size" "$size")" ] || {
    echo "not ${size}x$size: $png"; failed=1; }
done
# The icon is an SVG document, the menu entry names it.
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/org.testvemira.Test_Vemira.svg" || {
  echo "the icon is not an SVG document"; failed=1; }
grep -qx 'Icon=org.testvemira.Test_Vemira' "$prefix/share/applications/org.testvemira.Test_Vemira.desktop" || {
  echo "the menu entry does not name the icon"; failed=1; }
exit $failed
