#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need: only those
# that are missing, with apt-get, as root. fonts-noto-core brings fonts for Arabic script,
# so Persian text draws where Tahoma is missing; xvfb runs the console without a desktop
# (and one console session of the tests on an X server); llvm's symbolizer names the
# functions in the sanitizers' reports. The install checks and scripts/package.sh use
# desktop-file-utils, man-db, bash-completion, dpkg-dev (dpkg-shlibdeps for CPack) and lintian;
# the build draws the icon's PNG sizes with librsvg2-bin's rsvg-convert. The programs a user
# runs allocate with mimalloc (large pages; allocator/).
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  rapidjson-dev libcpp-httplib-dev libcsv-dev
  libsqlite3-dev libzstd-dev sqlite3 libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm
  curl jq time
  qt6-base-dev libxcb1-dev xvfb xauth fonts-noto-core
  desktop-file-utils man-db bash-completion dpkg-dev lintian librsvg2-bin
)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: run as root to install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
