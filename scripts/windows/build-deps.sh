#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows programs (static
# OpenSSL 3.0 and ICU 72's common library, plus ICU's data file) from Debian's
# own source packages, with the MinGW-w64 posix-thread compilers, into a prefix
# kept outside the clone:
#   ${QW_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvalin-wait/windows-deps}/<key>
# The key names the source versions, the compiler and this script's content, so
# a prefix is reused only while all three are unchanged; a missing prefix is
# built from nothing. Prints the prefix on the last line of stdout.
#
# Installs nothing: scripts/install-deps.sh provides the compilers and dpkg-dev.
# The source packages come through a deb-src list of this script's own, kept in
# the cache; the machine's apt configuration is only read, never changed.
set -euo pipefail

cache=${QW_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvalin-wait/windows-deps}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=${QW_JOBS:-2}
openssl_series=3.0.
icu_series=72.1

for tool in "$cc" "$cxx" "$host-as" dpkg-source icupkg genccode; do
  command -v "$tool" >/dev/null || { echo "build-deps: $tool is missing (run scripts/install-deps.sh)" >&2; exit 2; }
done

mirror=$("$(dirname "$0")/../debian-mirror.sh")

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" > "$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
)
# The private directories may sit where apt's unprivileged download user cannot write.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

# Index files are refreshed each time (cheap once they are cached); offline, the
# cached ones do.
if ! apt-get -q "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1; then
  ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
  echo "build-deps: apt-get update failed; using the cached source index" >&2
fi

source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | grep "^$2" | tail -n 1
}
openssl_version=$(source_version openssl "$openssl_series")
icu_version=$(source_version icu "$icu_series")
[ -n "$openssl_version" ] && [ -n "$icu_version" ] || { echo "build-deps: no openssl $openssl_series* or icu $icu_series* source package" >&2; exit 1; }

key=$({ echo "openssl $openssl_version"; echo "icu $icu_version"
        "$cc" --version | head -n 1; "$cxx" --version | head -n 1; "$host-as" --version | head -n 1
        sha256sum < "$0"; } | sha256sum | cut -c 1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "build-deps: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

echo "build-deps: building openssl $openssl_version and icu $icu_version into $prefix" >&2
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
# Each step logs to a file; a failed step shows the end of its log.
log=
finish() {
  status=$?
  [ $status -eq 0 ] || [ -z "$log" ] || tail -n 40 "$log" >&2
  rm -rf "$work"
}
trap finish EXIT
cd "$work"
log=$work/source.log
apt-get -q "${apt_options[@]}" source "openssl=$openssl_version" "icu=$icu_version" >"$log" 2>&1

# OpenSSL: the two libraries and their headers, nothing that loads code at run
# time. The configuration directory is OpenSSL's usual one on Windows; the
# program never reads it (its trust locations are its own).
log=$work/openssl.log
(
  cd openssl-*/
  ./Configure mingw64 no-shared no-tests no-module no-legacy no-engine no-dso no-capieng \
    --cross-compile-prefix="$host-" CC=gcc-posix CXX=g++-posix \
    --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL"
  make -j "$jobs" build_libs
  make install_dev
) >"$log" 2>&1

# ICU: a native configure only gives the cross build its configuration files;
# the cross build makes the common library alone, with its data linked in
# statically (the program supplies the data items it uses).
log=$work/icu.log
icu_source=$(echo "$work"/icu-*/source)
(
  mkdir native cross
  cd native
  CC=gcc CXX=g++ "$icu_source/configure" --disable-tools --disable-tests --disable-samples
  make config/icucross.mk config/icucross.inc
  cd ../cross
  CC=$cc CXX=$cxx "$icu_source/configure" --host="$host" --with-cross-build="$work/native" \
    --enable-static --disable-shared --with-data-packaging=static \
    --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
    --prefix="$prefix"
  mkdir -p lib bin
  make -j "$jobs" -C common
  make -C common install
) >"$log" 2>&1
# The data file ICU ships prebuilt: the build picks the items it needs from it.
mkdir -p "$prefix/share/icu"
cp "$icu_source"/data/in/icudt*l.dat "$prefix/share/icu/"

printf 'openssl %s\nicu %s\n' "$openssl_version" "$icu_version" > "$prefix/versions.txt"
touch "$prefix/.complete"
echo "$prefix"
