#!/bin/sh
# Installs the servers' packages, pinned by package-lock.json, into
# node_modules with npm ci; skipped while the lock installed last is the same.
set -eu
cd "$(dirname "$0")"

major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null) || major=0
if [ "$major" -lt 20 ] || ! command -v npm > /dev/null; then
  echo "npm-ci.sh: the interop tests need Node.js 20 or later and npm (scripts/install-deps.sh says what is missing)" >&2
  exit 1
fi

cmp -s package-lock.json node_modules/.installed-lock.json && exit 0
npm ci --no-audit --no-fund --prefer-offline
cp package-lock.json node_modules/.installed-lock.json
