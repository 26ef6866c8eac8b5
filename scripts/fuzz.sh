#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehavior-
# Sanitizer (clang) and runs each over its seed corpus in fuzz/corpus for
# SECONDS (default 20). New inputs go to a scratch folder, not the corpus;
# a crash leaves its input in build/fuzz/crashes and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
clang=${QW_FUZZ_CXX:-clang++-19}
command -v "$clang" >/dev/null || { echo "fuzz: $clang not found (scripts/install-deps.sh installs it)" >&2; exit 2; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
  -DQW_FUZZ=ON -DQW_SANITIZE=ON -DQW_TESTS=OFF >/dev/null
targets=$(sed -n 's/^qw_fuzz_target(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
cmake --build build/fuzz -j "${QW_FUZZ_JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' $targets)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build/fuzz/crashes
status=0
for target in $targets; do
  scratch=$(mktemp -d)
  log=build/fuzz/$target.log
  if build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build/fuzz/crashes/"$target"- "$scratch" fuzz/corpus/"$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz: $target ok: $runs runs, $coverage"
  else
    echo "fuzz: $target FAILED (see $log)" >&2
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
