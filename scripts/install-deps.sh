#!/usr/bin/env bash
# Installs the Debian packages that are missing. Idempotent, and needs root
# (or sudo) only when a package is missing; Debian 12.
#
#   install-deps.sh --demo     what scripts/demo.sh needs: the build and curl
#   install-deps.sh --windows  what scripts/build-windows.sh needs: the build and
#                              the Windows cross toolchain
#   install-deps.sh --tests    what the tests and the packaging need, without the
#                              Windows cross toolchain
#   install-deps.sh --all      also what the tests and the packaging need, and the
#                              Windows cross toolchain (the default)
#
# The interop tests also need Node.js 20 or later with npm, which Debian 12
# does not package (its nodejs is 18): --tests and --all check for them and
# say what is missing.
set -euo pipefail

# Configuring the build looks for GoogleTest too, so it belongs to the build.
build=(
  build-essential cmake ninja-build pkg-config binutils icu-devtools
  libboost1.81-dev libssl-dev libicu-dev libgtest-dev libgmock-dev
)
demo=(curl)
# systemd: systemd-analyze verify checks the example service unit.
# debootstrap makes the roots of the Debian releases the package is tried on.
tests=(python3 python3-pytest openssl jq groff-base dpkg-dev iproute2 clang-19 libclang-rt-19-dev
       systemd lintian debootstrap)
# dpkg-dev unpacks the Debian source packages the Windows libraries are built from.
windows=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev)

case ${1:---all} in
  --demo) packages=("${build[@]}" "${demo[@]}") ;;
  --windows) packages=("${build[@]}" "${windows[@]}") ;;
  --tests) packages=("${build[@]}" "${demo[@]}" "${tests[@]}") ;;
  --all) packages=("${build[@]}" "${demo[@]}" "${tests[@]}" "${windows[@]}") ;;
  *) echo "usage: install-deps.sh [--demo|--windows|--tests|--all]" >&2; exit 2 ;;
esac

# Node.js and npm for the interop tests' servers.
if [ "${1:---all}" = --all ] || [ "$1" = --tests ]; then
  node_missing=()
  if ! command -v node > /dev/null; then
    node_missing+=("Node.js 20 or later (node)")
  elif [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    node_missing+=("Node.js 20 or later (node $(node --version) is too old)")
  fi
  command -v npm > /dev/null || node_missing+=("npm")
  if [ ${#node_missing[@]} -gt 0 ]; then
    printf 'install-deps: missing for the interop tests: %s\n' "${node_missing[@]}" >&2
    exit 1
  fi
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
