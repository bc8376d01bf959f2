#!/bin/bash
# wine-run.sh [--prefix DIR] PROGRAM [ARGS...] - runs a Windows program of
# the build under 64-bit Wine: the build's emulator
# (CMAKE_CROSSCOMPILING_EMULATOR, which names the prefix in the build
# folder).  Without --prefix, WINEPREFIX names it.  The prefix is made on
# first use by tools/wine-prefix.sh.  Programs that
# open windows need DISPLAY (tools/test-windows.sh starts Xvfb).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" = --prefix ]; then
    export WINEPREFIX=$2
    shift 2
fi
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
"$here/wine-prefix.sh" "$WINEPREFIX"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
exec "$("$here/wine-prefix.sh" --wine)" "$@"
