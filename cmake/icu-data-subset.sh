#!/bin/sh
# Makes an assembly file that defines ICU's common data symbol with only the
# items the program loads (the UTS #46 mapping table for host names), taken
# from the system's static ICU data library or from an ICU data file.
# ASSEMBLY is genccode's assembly flavour for the target ("gcc" for ELF,
# "gcc-mingw64" for 64-bit Windows, whose symbols carry no leading underscore).
# Usage: icu-data-subset.sh ASSEMBLY LIBICUDATA_A|ICUDT.dat MAJOR_VERSION OUTPUT_DIR ITEM...
set -eu
assembly=$1 source=$2 major=$3 out=$4
shift 4
work=$out/work
rm -rf "$work"
mkdir -p "$work/items" "$work/package"
cd "$work"
case $source in
  *.dat) cp "$source" "icudt${major}l.dat" ;;
  *) ar x "$source"
     objcopy -O binary --only-section=.rodata ./*.o "icudt${major}l.dat" ;;
esac
for item in "$@"; do icupkg -x "$item" -d items "icudt${major}l.dat"; done
for item in "$@"; do echo "$item"; done > items/list.txt
icupkg -tl -s items -a items/list.txt new "package/icudt${major}l.dat"
genccode -e "icudt${major}" -a "$assembly" -d "$out" "package/icudt${major}l.dat" >/dev/null
rm -rf "$work"
