#!/bin/sh
# Runs a Windows program under Wine the way the tests need it:
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
# - a private Wine prefix (QW_WINEPREFIX, default under the user's cache), made
#   once, under a lock, so parallel tests never race to create it;
# - a UTF-8 locale, which Wine uses to turn the arguments and the environment
#   into UTF-16, so non-ASCII text survives;
# - one warm wineserver kept alive (-p): a server started by a run would hand
#   its pipes to Wine's background services, and a test reading the program's
#   output would wait for them to exit;
# - address-space randomisation off: with it, Wine now and then fails to start
#   ("failed to map the shared user data").
# The program replaces this script (exec), so signals and exit statuses are
# the program's own.
set -eu

wine_dir=/usr/lib/wine
export WINEPREFIX="${QW_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvalin-wait/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: nothing asks to install them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LC_ALL=C.UTF-8

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.qw-ready" ]; then
    setarch -R "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 </dev/null 9>&-
    "$wine_dir/wineserver" -w
    touch "$WINEPREFIX/.qw-ready"
  fi
  # A new persistent server starts Wine's background services with the first
  # program it runs: let that be one that holds none of the caller's pipes.
  if "$wine_dir/wineserver" -p >/dev/null 2>&1 </dev/null 9>&-; then
    setarch -R "$wine_dir/wine64" wineboot >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec setarch -R "$wine_dir/wine64" "$@"
