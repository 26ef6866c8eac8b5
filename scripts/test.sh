#!/usr/bin/env bash
# Installs what is missing, then runs the test steps in order:
#
#   release     the optimized programs (preset "release") and the end-to-end
#               tests against them
#   distros     the release's Debian package installed and run on Debian 12
#               and 13 (scripts/test-distros.sh)
#   sanitizers  an ASan+UBSan build (preset "sanitizers") and every test under it
#   fuzz        each fuzz target briefly over its seed corpus (scripts/fuzz.sh)
#   windows     the Windows programs built with MinGW-w64 (scripts/build-windows.sh)
#               and every test against them under Wine
#
# Without options every step runs. QW_JOBS sets the parallel jobs (default: the
# number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat << 'EOF'
usage: scripts/test.sh [--quick] [--no-distros] [--no-fuzz] [--no-windows] [--help]

Without options: every step (release, distros, sanitizers, fuzz, windows).
  --quick       only the sanitizer build and the unit tests (no end-to-end
                tests, no fuzzing, no Windows); needs no root when the
                packages are installed
  --no-distros  leave out the step that installs the package on Debian 12
                and 13 (roots made with debootstrap; needs root)
  --no-fuzz     leave out the fuzz step
  --no-windows  leave out the Windows step
  --help        show this help
EOF
}

jobs=${QW_JOBS:-$(nproc)}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

configure_and_build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
}

step_release() {
  configure_and_build release
  ctest --preset release -j "$jobs" -L e2e
}

# Every test, or with --quick the unit tests (and the layer and manual-page
# checks) alone.
sanitizer_tests=()
step_sanitizers() {
  configure_and_build sanitizers
  ctest --preset sanitizers -j "$jobs" "${sanitizer_tests[@]}"
}

# The release's Debian package installed and run on each Debian release from
# 12 on, in roots cached outside the clone (seconds; the first run makes the
# roots: about a minute more).
step_distros() {
  scripts/test-distros.sh build/release
}

step_fuzz() {
  QW_FUZZ_JOBS=$jobs scripts/fuzz.sh 20
}

step_windows() {
  QW_JOBS=$jobs scripts/build-windows.sh --all
  ctest --preset windows -j "$jobs"
}

steps=(release distros sanitizers fuzz windows)
skip() {
  local kept=() step
  for step in "${steps[@]}"; do
    if [ "$step" != "$1" ]; then kept+=("$step"); fi
  done
  steps=("${kept[@]}")
}
quick=false
for option in "$@"; do
  case $option in
    --quick) quick=true ;;
    --no-distros) skip distros ;;
    --no-fuzz) skip fuzz ;;
    --no-windows) skip windows ;;
    --help | -h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if $quick; then steps=(sanitizers) sanitizer_tests=(-LE e2e); fi

# Only the Windows step needs the cross toolchain.
case " ${steps[*]} " in
  *" windows "*) scripts/install-deps.sh --all ;;
  *) scripts/install-deps.sh --tests ;;
esac

for step in "${steps[@]}"; do
  echo "test.sh: step $step"
  "step_$step"
done
echo "test.sh: passed (${steps[*]})"
