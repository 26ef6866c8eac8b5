#!/bin/sh
# Fails unless every DLL the given Windows programs import is part of Windows
# itself: the C++ runtime, OpenSSL and ICU must be linked in.
#   check-imports.sh PROGRAM.exe...
set -eu
status=0
for program in "$@"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|mswsock.dll|crypt32.dll|bcrypt.dll|gdi32.dll|shell32.dll|msvcrt.dll|api-ms-win-*.dll) ;;
      *) echo "$(basename "$program") imports $dll, which is not a system DLL" >&2; status=1 ;;
    esac
  done
done
exit $status
