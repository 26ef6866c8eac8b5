#!/bin/sh
# Makes an assembly file that defines ICU's common data symbol with only the
# items the program loads (the UTS #46 mapping table for host names), taken
# from the system's static ICU data library.
# Usage: icu-data-subset.sh LIBICUDATA_A MAJOR_VERSION OUTPUT_DIR ITEM...
set -eu
library=$1 major=$2 out=$3
shift 3
work=$out/work
rm -rf "$work"
mkdir -p "$work/items" "$work/package"
cd "$work"
ar x "$library"
objcopy -O binary --only-section=.rodata ./*.o "icudt${major}l.dat"
for item in "$@"; do icupkg -x "$item" -d items "icudt${major}l.dat"; done
for item in "$@"; do echo "$item"; done > items/list.txt
icupkg -tl -s items -a items/list.txt new "package/icudt${major}l.dat"
genccode -e "icudt${major}" -a gcc -d "$out" "package/icudt${major}l.dat" >/dev/null
rm -rf "$work"
