#!/bin/sh
# Compiles the Windows side of the platform layer with the MinGW-w64 cross
# compiler, against the real Win32 headers, and links a small program that
# walks the certificate stores. With wine on the PATH the program is run too.
#
# Installs nothing (scripts/install-deps.sh does). Needs the Debian package
# g++-mingw-w64-x86-64 (the "-posix" flavour is preferred: it has std::thread
# and std::mutex), and wine64 to run the program.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
else
  compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++}
fi
command -v "$compiler" >/dev/null 2>&1 || { echo "no MinGW-w64 C++ compiler ($compiler)" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Boost is header-only; expose it alone, never the host's other headers.
mkdir -p "$out/include"
[ -d /usr/include/boost ] && ln -s /usr/include/boost "$out/include/boost"

flags="-std=c++23 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wimplicit-fallthrough -Werror
  -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -I$root/src -isystem $out/include"

# Every Windows implementation, plus shared sources with Windows branches.
files=$(ls "$root"/src/platform/*_windows.cpp 2>/dev/null || true)
files="$files $(grep -l '_WIN32' "$root"/src/platform/*.cpp 2>/dev/null | grep -v '_posix\.cpp$' | grep -v '_windows\.cpp$' || true)"

status=0
for file in $files; do
  name=$(basename "$file" .cpp)
  if $compiler $flags -c "$file" -o "$out/$name.o"; then
    echo "ok      src/platform/$name.cpp"
  else
    echo "FAILED  src/platform/$name.cpp" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

# A store walk: what the program would take from each system store.
cat > "$out/walk_stores.cpp" <<'PROGRAM'
#include <cstdio>
#include <string_view>

#include "platform/certificate_store.hpp"

int main() {
  using qw::platform::CertificateUsage;
  using qw::platform::StoreLocation;
  for (const std::string_view name : {"ROOT", "CA"}) {
    for (const auto location : {StoreLocation::current_user, StoreLocation::local_machine}) {
      const char* where = location == StoreLocation::current_user ? "current user" : "local machine";
      const auto certificates = qw::platform::system_certificate_stores().read_store(name, location);
      if (!certificates) {
        std::printf("%.*s (%s): cannot be opened\n", static_cast<int>(name.size()), name.data(), where);
        continue;
      }
      std::size_t all = 0, purposes = 0, unavailable = 0;
      for (const auto& certificate : *certificates) {
        switch (certificate.usage.kind) {
          case CertificateUsage::Kind::all_uses: ++all; break;
          case CertificateUsage::Kind::purposes: ++purposes; break;
          case CertificateUsage::Kind::unavailable: ++unavailable; break;
        }
      }
      std::printf("%.*s (%s): %zu certificates, %zu for all uses, %zu restricted, %zu unavailable\n",
                  static_cast<int>(name.size()), name.data(), where, certificates->size(), all, purposes, unavailable);
    }
  }
  std::printf("default bundle file: %ls\n", qw::platform::default_certificate_bundle_file().c_str());
}
PROGRAM
$compiler $flags -c "$out/walk_stores.cpp" -o "$out/walk_stores.o"
$compiler -static -o "$out/walk_stores.exe" "$out/walk_stores.o" "$out/certificate_store_windows.o" -lcrypt32
echo "ok      store walk program links"

# Debian keeps wine64 outside the PATH. A throwaway prefix leaves $HOME alone.
for wine in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$wine" >/dev/null 2>&1; then
    WINEPREFIX="$out/prefix" WINEDEBUG=-all "$wine" "$out/walk_stores.exe"
    # Let this prefix's wineserver finish before the prefix is removed.
    server=$(command -v wineserver || echo "$(dirname "$(command -v "$wine")")/wineserver")
    WINEPREFIX="$out/prefix" "$server" -w || true
    exit 0
  fi
done
echo "(wine not found: the store walk program was built but not run)"
