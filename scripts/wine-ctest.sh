#!/bin/bash
# Runs the cross-built Windows test suite under wine:
#   scripts/wine-ctest.sh build-win [ctest arguments...]
# A fresh wine prefix inside the build tree, made once for the run, and one
# wine server kept alive for the whole run, so that each test starts at once.
set -euo pipefail
build=${1:?usage: scripts/wine-ctest.sh BUILD-DIR [ctest arguments...]}
shift
build=$(cd "$build" && pwd)

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# wine names Unix files in the locale's character set: UTF-8 holds every name.
export LC_ALL=C.UTF-8
wine=${TAMOZ_WINE:-/usr/lib/wine/wine64}
server=${TAMOZ_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$server" ] || server=$(command -v wineserver)

rm -rf "$WINEPREFIX"
"$server" -p &  # persistent: it does not return until killed
server_pid=$!
trap '"$server" -k 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true  # makes the prefix
"$server" -w || true  # until wineboot's own processes have finished
ctest --test-dir "$build" --output-on-failure "$@"
