#!/usr/bin/env bash
# Prints the Debian archive this machine's apt already uses (its entry for
# bookworm, from either source format), or QW_DEBIAN_MIRROR when that is set.
# The roots and source packages the scripts fetch come from the same archive
# as the machine's own packages.
set -euo pipefail

if [ -n "${QW_DEBIAN_MIRROR:-}" ]; then
  echo "$QW_DEBIAN_MIRROR"
  exit 0
fi

machine_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { sub(/^\[[^]]*\] */, "", $0); $0 = substr($0, 4); split($0, f, " ");
                      if (f[2] == "bookworm") { print f[1]; exit } }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; suites = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { uri = $i; sub(/^URIs: */, "", uri); sub(/ .*/, "", uri) }
             if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
           }
           if (uri != "" && suites ~ / bookworm /) { print uri; exit } }' "$file"
  done
}
mirror=$(machine_mirror | head -n 1)
if [ -z "$mirror" ]; then
  echo "debian-mirror: apt has no source for bookworm; set QW_DEBIAN_MIRROR to a Debian archive" >&2
  exit 1
fi
echo "$mirror"
