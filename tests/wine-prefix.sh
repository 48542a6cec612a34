#!/bin/sh
# The tests' own Wine prefix: "create" makes it afresh, "stop" ends its
# wineserver so that no Wine process outlives the test run.
# Usage: wine-prefix.sh create|stop PREFIX WINE-LOADER win32|win64
set -eu
action=$1
export WINEPREFIX=$2 WINEARCH=$4 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine=$3
case $action in
  create)
    [ -x "$wine" ] || { echo "wine-prefix.sh: no Wine loader at $wine" >&2; exit 1; }
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init
    /usr/lib/wine/wineserver -w
    ;;
  stop)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
esac
