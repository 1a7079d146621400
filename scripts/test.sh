#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build, a short run of
# each libFuzzer target, then the whole suite again under ThreadSanitizer and under
# AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install_deps.sh

cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset fuzz
cmake --build --preset fuzz
scripts/fuzz.sh "${VEMIRA_FUZZ_SECONDS:-20}"

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset asan
cmake --build --preset asan
ctest --preset asan
