#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehavior-
# Sanitizer (clang) and runs each over its seed corpus in fuzz/corpus for
# SECONDS (default 20), QW_FUZZ_JOBS of them at a time. New inputs go to a
# scratch folder, not the corpus; a crash leaves its input in
# build/fuzz/crashes and fails the script.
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

# One target: its log, and a line saying how it went.
run_target() {
  local target=$1 scratch log=build/fuzz/$1.log
  scratch=$(mktemp -d)
  if build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build/fuzz/crashes/"$target"- "$scratch" fuzz/corpus/"$target" >"$log" 2>&1; then
    echo "fuzz: $target ok: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs," \
         "$(grep -o 'cov: [0-9]*' "$log" | tail -1)" >build/fuzz/"$target".result
  else
    echo "fuzz: $target FAILED (see $log)" >build/fuzz/"$target".result
  fi
  rm -rf "$scratch"
}

# The targets run side by side, as many at once as QW_FUZZ_JOBS (default:
# the cores), each for SECONDS; the results are printed in the list's order.
parallel=${QW_FUZZ_JOBS:-$(nproc)}
running=0
for target in $targets; do
  rm -f build/fuzz/"$target".result
  if [ "$running" -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
  run_target "$target" &
  running=$((running + 1))
done
wait
status=0
for target in $targets; do
  line=$(cat build/fuzz/"$target".result 2>/dev/null || echo "fuzz: $target FAILED (no result)")
  case $line in
    *FAILED*) echo "$line" >&2; status=1 ;;
    *) echo "$line" ;;
  esac
done
exit $status
