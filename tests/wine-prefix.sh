#!/bin/sh
# The tests' own Wine prefix: "create" makes it afresh and leaves its
# wineserver running, "stop" ends that wineserver so that no Wine process
# outlives the test run.
# Usage: wine-prefix.sh create|stop WINE-LOADER
# in the tests' Wine environment (VARNEL_WINE_ENV in cmake/Tests.cmake,
# which CTest sets): WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES and
# the home and XDG folders that Wine writes into.
#
# Wine's background processes (services.exe, explorer.exe...) are started by
# whichever Wine program comes first and inherit its standard output; CTest
# waits for a test's output to close, so a test that started them would last
# until they end. They are started here, with their output in a log, and the
# server is kept until "stop" (or a minute after the last Wine program, if
# the run is cut short), so that no test starts them.
set -eu
action=$1
wine=$2
: "${WINEPREFIX:?not set: CTest sets it}" "${WINEARCH:?not set: CTest sets it}"
case $action in
  create)
    [ -x "$wine" ] || { echo "wine-prefix.sh: no Wine loader at $wine" >&2; exit 1; }
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX" "$HOME"
    log=$WINEPREFIX.log
    /usr/lib/wine/wineserver -p60 </dev/null >"$log" 2>&1
    if ! "$wine" wineboot --init </dev/null >>"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
esac
