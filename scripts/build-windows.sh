#!/usr/bin/env bash
# Builds the Windows programs, build/windows/quorvalin-wait.exe and
# build/windows/quorvalin-devserver.exe, with MinGW-w64. Installs what is
# missing (as root), cross-builds OpenSSL and ICU from Debian's source packages
# into a cache outside the clone (once), then builds with the "windows" preset.
# With --all the Windows test programs are built as well.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows
QW_WINDOWS_DEPS=$(scripts/windows/build-deps.sh | tail -n 1)
export QW_WINDOWS_DEPS

cmake --preset windows
if [ "${1:-}" = --all ]; then
  cmake --build --preset windows -j "${QW_JOBS:-2}"
else
  cmake --build --preset windows -j "${QW_JOBS:-2}" --target quorvalin-wait quorvalin-devserver
fi
ls -l build/windows/quorvalin-wait.exe build/windows/quorvalin-devserver.exe
