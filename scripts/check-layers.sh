#!/bin/sh
# Checks that dependencies between the folders of src/ point one way: each
# folder includes only itself and folders earlier in this order (the order
# of the README's Layout table). Prints every include that breaks it.
set -eu
cd "$(dirname "$0")/../src"

order="text json core platform config cli url tls http receive app devserver"

status=0
rank=0
for folder in $order; do
  allowed="$(echo "$order" | tr ' ' '\n' | head -n "$((rank + 1))" | tr '\n' ' ')"
  for included in $(grep -ho '^#include "[a-z_]*/' "$folder"/*.hpp "$folder"/*.cpp 2>/dev/null |
                    sed 's/^#include "//; s|/$||' | sort -u); do
    case " $allowed" in
      *" $included "*) ;;
      *) echo "src/$folder includes src/$included, which comes after it"
         grep -n "^#include \"$included/" "$folder"/*.hpp "$folder"/*.cpp | sed 's/^/  /'
         status=1 ;;
    esac
  done
  rank=$((rank + 1))
done
for folder in */; do
  case " $order " in
    *" ${folder%/} "*) ;;
    *) echo "src/${folder%/} is missing from the order"; status=1 ;;
  esac
done
exit "$status"
