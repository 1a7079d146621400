#!/usr/bin/env bash
# Builds the Debian package test-vemira_VERSION_ARCH.deb with CPack in build/package
# (Release, installed under /usr, without tests or benchmarks) and checks it with lintian.
# The package lands in build/package/. Dependencies are computed by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install_deps.sh
build=$root/build/package
# Debian's compiler and linker flags, every hardening feature on.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVEMIRA_BUILD_TESTS=OFF -DVEMIRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -- -j"${VEMIRA_JOBS:-2}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/*.deb)
echo "package: $package ($(du -k "$package" | cut -f1) KiB; installed size $(dpkg-deb -f "$package" Installed-Size) KiB)"
dpkg-deb -f "$package" Depends
# lintian's errors fail the script; warnings and notes are shown.
lintian --fail-on error --display-info "$package"
echo "lintian: no error"
