#!/usr/bin/env bash
# Installs what is missing, builds the optimized program and an ASan+UBSan
# build, and runs every test under the sanitizers (and the end-to-end tests
# against the optimized program as well), then runs each fuzz target briefly.
# Last, the Windows programs are built with MinGW-w64 (scripts/build-windows.sh)
# and every test runs against them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Dependencies between the source folders point one way.
sh scripts/check-layers.sh

jobs=$(nproc)
cmake --preset release
cmake --build build/release -j "$jobs"

# The release's Debian package installed and run on each Debian release
# from 12 on, in roots cached outside the clone (about a minute; the first
# run makes the roots: another minute).
scripts/test-distros.sh build/release

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQW_SANITIZE=ON -DQW_WERROR=ON
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" -L e2e

# A short pass of every fuzz target over its seed corpus.
scripts/fuzz.sh 20

QW_JOBS=$jobs scripts/build-windows.sh --all
ctest --preset windows -j "$jobs"
