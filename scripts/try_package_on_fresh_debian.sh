#!/usr/bin/env bash
# Tries the Debian package as a person would on a fresh Debian 12 machine. It makes the
# package (scripts/package.sh, which runs lintian), makes a fresh bookworm root with
# debootstrap in build/fresh-debian, gives it only the package, and installs that with apt,
# which brings the dependencies from the distribution. Then, in that root, as a normal
# user, with loopback as the only network (a network namespace of its own) and under Xvfb:
#   - a desktop's application menu (rofi's launcher: it reads the desktop entries and the
#     icon theme) with "Test" typed, saved as docs/fresh-debian-menu.png;
#   - the console, pointed at the installed sandbox, saved as docs/fresh-debian-console.png;
#   - `vemira <Tab><Tab>` and `vemira submit <Tab><Tab>` in an interactive bash in tmux,
#     the completion found by bash-completion's own loader at the first Tab.
# Prints a line for each check and exits non-zero if one failed. A manual check: it needs
# root and the Debian mirror this machine uses, so scripts/test.sh does not run it.
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
cd "$tree"
if [ "$(id -u)" -ne 0 ]; then
  echo "error: run as root (debootstrap, chroot and mounts)" >&2
  exit 1
fi

work=$tree/build/fresh-debian
target=$work/root
logs=$work/logs
tarball=$work/cache/bookworm-minbase-amd64.tgz
archives=$work/cache/apt-archives
checks=$target/tmp/checks
user=tester
menu_png=$tree/docs/fresh-debian-menu.png
console_png=$tree/docs/fresh-debian-console.png
# The icon's green (its check mark's disc): no other colour on the menu's screen is near it.
# At the menu's icon size (16 pixels) a dozen of its pixels are that green.
icon_green='#2e9d4f'
icon_least_pixels=8
mkdir -p "$logs" "$archives/partial"

results=()
failed=0
report() {  # check PASS|FAIL detail
  results+=("$(printf '%-12s %s  %s' "$1" "$2" "$3")")
  [ "$2" = PASS ] || failed=1
}
summary() {
  echo
  echo "== summary"
  printf '%s\n' "${results[@]}"
}
give_up() {  # what, log: a step the later ones need failed
  echo "error: $1 failed; the end of $2:" >&2
  tail -n 25 "$2" >&2
  report "${1%% *}" FAIL "see $2"
  summary
  exit 1
}

# The bookworm mirror of this machine's apt sources, and the file that names it.
sources_file="" mirror=""
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  mirror=$(awk -v RS= '/Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ {
      for (i = 1; i < NF; i++) if ($i == "URIs:") { print $(i + 1); exit } }' "$file")
  if [ -n "$mirror" ]; then sources_file=$file; break; fi
done
if [ -z "$mirror" ]; then
  echo "error: no bookworm mirror in /etc/apt/sources.list.d/*.sources" >&2
  exit 1
fi
command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }

echo "== making the package"
# A busy machine builds on one core.
if [ -z "${VEMIRA_JOBS:-}" ] && awk -v load="$(cut -d' ' -f1 /proc/loadavg)" -v cores="$(nproc)" \
  'BEGIN { exit !(load >= cores) }'; then
  export VEMIRA_JOBS=1
fi
package_status=0
scripts/package.sh >"$logs/package.log" 2>&1 || package_status=$?
packages=(build/package/test-vemira_*_amd64.deb)
package=${packages[0]}
[ -f "$package" ] || give_up "package build" "$logs/package.log"
grep -E '^package: ' "$logs/package.log"
grep -E '^[EWIN]: ' "$logs/package.log" || true
if [ "$package_status" -eq 0 ] && grep -qx 'lintian: no error' "$logs/package.log"; then
  report lintian PASS "no error ($(grep -c '^W: ' "$logs/package.log") warnings)"
else
  report lintian FAIL "$(grep -c '^E: ' "$logs/package.log") errors (see $logs/package.log)"
fi

echo "== a fresh Debian 12 root in $target (mirror $mirror)"
# The downloaded base system is kept, so the next run only unpacks it.
if [ ! -f "$tarball" ]; then
  rm -rf "$work/tarball-work"
  debootstrap --variant=minbase --arch=amd64 --make-tarball="$tarball.part" bookworm \
    "$work/tarball-work" "$mirror" >"$logs/debootstrap.log" 2>&1 || give_up "debootstrap download" "$logs/debootstrap.log"
  mv "$tarball.part" "$tarball"
  rm -rf "$work/tarball-work"
fi
# A root still holding a mount is never removed: that would remove what is mounted.
if awk -v root="$target/" 'index($2 "/", root) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
  echo "error: something is still mounted under $target; unmount it first" >&2
  exit 1
fi
rm -rf --one-file-system "$target"
debootstrap --variant=minbase --arch=amd64 --unpack-tarball="$tarball" bookworm "$target" "$mirror" \
  >>"$logs/debootstrap.log" 2>&1 || give_up "debootstrap" "$logs/debootstrap.log"

# The root gets this machine's apt sources and name servers, and no service starts in it.
rm -f "$target/etc/apt/sources.list"
cp "$sources_file" "$target/etc/apt/sources.list.d/"
cp /etc/resolv.conf "$target/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod +x "$target/usr/sbin/policy-rc.d"

# Mounts, latest first; every way out of the script stops what runs in the root and
# unmounts them.
mounted=()
mount_in_root() {  # mount's arguments, the mount point last
  mount "$@"
  mounted=("${@: -1}" "${mounted[@]}")
}
leave_root() {
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$target" ]; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  for point in "${mounted[@]}"; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
  mounted=()
}
trap leave_root EXIT
trap 'exit 130' INT TERM HUP
mount_in_root -t proc proc "$target/proc"
for device in null zero full random urandom tty; do
  if [ ! -c "$target/dev/$device" ]; then
    rm -f "$target/dev/$device"
    touch "$target/dev/$device"
    mount_in_root --bind "/dev/$device" "$target/dev/$device"
  fi
done
# Terminals of its own (tmux), not the machine's.
mkdir -p "$target/dev/pts"
mount_in_root -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$target/dev/pts"
rm -f "$target/dev/ptmx"
ln -s pts/ptmx "$target/dev/ptmx"
mount_in_root --bind "$archives" "$target/var/cache/apt/archives"

in_root() {
  chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

echo "== apt install ./$(basename "$package") (only the package is given)"
cp "$package" "$target/root/"
in_root apt-get update >"$logs/install.log" 2>&1 || give_up "apt-get update" "$logs/install.log"
in_root bash -c 'cd /root && apt install -y ./test-vemira_*_amd64.deb' >>"$logs/install.log" 2>&1 ||
  give_up "install of the package" "$logs/install.log"
grep -E 'newly installed' "$logs/install.log" | tail -n 1
missing=$(in_root ldd /usr/bin/Test_Vemira /usr/bin/vemira /usr/bin/vemira-sandbox | grep 'not found' || true)
version=$(in_root vemira --version 2>&1 || true)
if [ "$(in_root dpkg-query -W -f='${Status}' test-vemira)" = "install ok installed" ] && [ -z "$missing" ]; then
  report install PASS "$version; $(grep -Eo '[0-9]+ newly installed' "$logs/install.log" | tail -n 1), every library found"
else
  report install FAIL "not installed, or libraries not found: $missing"
fi

echo "== a desktop's menu, an X server and a terminal in the root"
# The lightest launcher that reads /usr/share/applications and the hicolor icon theme
# (the theme every desktop brings), Xvfb, xdotool to type, xwd to take the screen, tmux and
# bash-completion for the shell. None of them brings a library the package lacks.
in_root apt-get install -y --no-install-recommends rofi hicolor-icon-theme xvfb xdotool x11-apps \
  tmux bash-completion >"$logs/desktop.log" 2>&1 || give_up "install of the desktop's tools" "$logs/desktop.log"
in_root useradd --create-home --shell /bin/bash "$user"
mkdir -m 1777 "$target/tmp/.X11-unix"
rm -rf "$checks"
mkdir -p "$checks"
in_root chown "$user:" /tmp/checks

# What the user does, in the root: each step leaves its results in /tmp/checks.
cat >"$target/tmp/session.sh" <<'SESSION'
set -u
out=/tmp/checks
export DISPLAY=:1 LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime-$USER
mkdir -m 700 "$XDG_RUNTIME_DIR"
wait_for() {  # tenths-of-a-second command...: runs the command until it succeeds
  local tries=$1
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
Xvfb :1 -screen 0 1000x600x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
wait_for 100 test -S /tmp/.X11-unix/X1 || { echo "Xvfb did not start" >&2; exit 1; }

# The menu: open it, type "Test", let it draw the icons it looked up, take the screen.
rofi -show drun -show-icons >"$out/menu.log" 2>&1 &
menu=$!
if wait_for 200 xdotool search --onlyvisible --class '[Rr]ofi'; then
  sleep 1
  xdotool type --delay 150 Test
  sleep 2
  xwd -root -silent -out "$out/menu.xwd"
fi
kill "$menu"

# The sandbox as installed (its own authority, made on first use), `vemira list` against
# it, and the console pointed at it.
vemira-sandbox >"$out/sandbox.log" 2>&1 &
sandbox=$!
wait_for 200 grep -q '^test authority: ' "$out/sandbox.log"
authority=$(sed -n 's/^test authority: \([^ ]*\).*/\1/p' "$out/sandbox.log")
export VEMIRA_CA_FILE=$authority
vemira list prescription-type >"$out/list.txt" 2>&1
echo $? >"$out/list.status"
Test_Vemira >"$out/console.log" 2>&1 &
console=$!
if wait_for 300 xdotool search --onlyvisible --class '^Test_Vemira$'; then
  sleep 3
  kill -0 "$console" && xwd -root -silent -out "$out/console.xwd"
fi
kill "$console" "$sandbox"

# The shell: an interactive login bash in tmux, whose ~/.bashrc (Debian's own) loads
# bash-completion; the completion of vemira is found when Tab is first pressed.
pane_shows() { tmux capture-pane -p -t shell | grep -q -- "$1"; }
tmux -f /dev/null new-session -d -s shell -x 150 -y 24
wait_for 100 pane_shows '\$ *$'
tmux send-keys -t shell 'complete -p vemira' Enter
wait_for 50 pane_shows 'vemira: no completion'
tmux capture-pane -p -t shell >"$out/loader-before.txt"
tmux send-keys -t shell 'clear' Enter
sleep 0.5
tmux send-keys -t shell 'vemira ' Tab Tab
wait_for 50 pane_shows 'submit'
tmux capture-pane -p -t shell >"$out/completion-commands.txt"
tmux send-keys -t shell C-u 'clear' Enter
sleep 0.5
tmux send-keys -t shell 'vemira submit ' Tab Tab
wait_for 50 pane_shows 'dentist-service'
tmux capture-pane -p -t shell >"$out/completion-kinds.txt"
tmux send-keys -t shell C-u 'clear' Enter
sleep 0.5
tmux send-keys -t shell 'complete -p vemira' Enter
wait_for 50 pane_shows '^complete '
tmux capture-pane -p -t shell >"$out/loader-after.txt"
tmux kill-server
exit 0
SESSION

echo "== the user's session (loopback only)"
unshare --net -- bash -c 'ip link set lo up && exec timeout 300 chroot "$1" runuser -l "$2" -c "bash /tmp/session.sh"' \
  _ "$target" "$user" >"$logs/session.log" 2>&1 || echo "the session ended with an error (see $logs/session.log)"

# The icon's green drawn on a screen: how many pixels are near it.
icon_pixels() {
  convert "$1" -alpha off -fuzz 4% -fill black +opaque "$icon_green" -fill white -opaque "$icon_green" \
    -format '%[fx:round(mean*w*h)]' info:
}
# The pictures carry no time stamp (-strip): a run that sees the same screens leaves them be.
if [ -s "$checks/menu.xwd" ]; then
  convert "xwd:$checks/menu.xwd" -strip "$menu_png"
  pixels=$(icon_pixels "$menu_png")
  if [ "$pixels" -ge "$icon_least_pixels" ]; then
    report menu PASS "\"Test\" typed, the entry's icon drawn ($pixels pixels of its green): $menu_png"
  else
    report menu FAIL "no icon drawn after \"Test\" (see $menu_png, $checks/menu.log)"
  fi
else
  report menu FAIL "the menu did not open (see $checks/menu.log)"
fi

if [ -s "$checks/console.xwd" ]; then
  convert "xwd:$checks/console.xwd" -strip "$console_png"
  report console PASS "Test_Vemira's window open: $console_png"
else
  report console FAIL "Test_Vemira's window did not open (see $checks/console.log)"
fi
if [ "$(cat "$checks/list.status" 2>/dev/null)" = 0 ]; then
  report sandbox PASS "vemira list prescription-type from the installed sandbox: $(grep -c . "$checks/list.txt") lines"
else
  report sandbox FAIL "vemira list against the installed sandbox (see $checks/list.txt, $checks/sandbox.log)"
fi

echo
echo "== vemira <Tab><Tab>"
sed '/^$/d' "$checks/completion-commands.txt" 2>/dev/null || true
echo "== vemira submit <Tab><Tab>"
sed '/^$/d' "$checks/completion-kinds.txt" 2>/dev/null || true
offered() {  # capture words...: every word is offered below the command line
  local capture=$1 word
  shift
  for word in "$@"; do
    sed 0,/vemira/d "$capture" 2>/dev/null | tr -s ' \t' '\n' | grep -qx -- "$word" || return 1
  done
}
# Not known to the shell before the first Tab, known after it: the loader found it.
if grep -q 'vemira: no completion' "$checks/loader-before.txt" 2>/dev/null &&
  grep -qx 'complete -F _vemira vemira' "$checks/loader-after.txt" 2>/dev/null; then
  report loader PASS "no completion for vemira before the first Tab, bash-completion's loader's after it"
else
  report loader FAIL "the completion was not loaded on demand (see $checks/loader-*.txt)"
fi
if offered "$checks/completion-commands.txt" format submit list --help --version; then
  report completion PASS "vemira <Tab><Tab> offers the commands"
else
  report completion FAIL "vemira <Tab><Tab> did not offer the commands"
fi
if offered "$checks/completion-kinds.txt" visit drug-list paraclinic service visit-and-service dentist-service; then
  report kinds PASS "vemira submit <Tab><Tab> offers the six kinds"
else
  report kinds FAIL "vemira submit <Tab><Tab> did not offer the kinds"
fi

summary
exit $failed
