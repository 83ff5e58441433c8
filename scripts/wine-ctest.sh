#!/bin/bash
# Runs the cross-built Windows test suite under wine:
#   scripts/wine-ctest.sh build-win [ctest arguments...]
# A fresh wine prefix inside the build tree, made once for the run, and one
# wine server kept alive for the whole run, so that each test starts at once.
#
# On a loaded machine wine now and then fails to start a test at all: the test
# prints nothing and ends within a second. Such a failure, and no other, is
# tried again, at most twice, and the log says so; any other failure, and one
# that fails a third time, fails the run.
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

# Reads ctest's JUnit file: prints the names of the failed tests that wine did
# not start (nothing printed, ended within a second), one a line, and ends
# with status 1 when some other test failed.
not_started() {
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as tree
real = False
for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "fail":
        continue
    out = case.find("system-out")
    if (out is None or not (out.text or "").strip()) and float(case.get("time") or 0) < 1.0:
        print(case.get("name"))
    else:
        real = True
sys.exit(1 if real else 0)
EOF
}

# A test's name as a regular expression of ctest's that matches it alone.
exactly() {
  printf '^%s$' "$(printf '%s' "$1" | sed 's/[][^$.*+?|()\\]/\\&/g')"
}

junit="$build/wine-ctest.xml"
status=0
ctest --test-dir "$build" --output-on-failure --output-junit "$junit" "$@" || status=$?
[ "$status" = 0 ] && exit 0
names=$(not_started "$junit") || exit "$status"
[ -n "$names" ] || exit "$status"
while IFS= read -r name; do
  for attempt in 1 2; do
    echo "wine-ctest.sh: $name printed nothing and ended within a second: wine did not start it; trying it again ($attempt of 2)"
    again=0
    ctest --test-dir "$build" --output-on-failure --output-junit "$junit.again" -R "$(exactly "$name")" || again=$?
    if [ "$again" = 0 ]; then
      echo "wine-ctest.sh: $name passed when tried again"
      break
    fi
    not_started "$junit.again" >/dev/null || exit "$again"  # a real failure this time
    [ "$attempt" = 2 ] && { echo "wine-ctest.sh: $name did not start three times"; exit "$again"; }
  done
done <<<"$names"
echo "wine-ctest.sh: every test passed (some only when tried again, as said above)"
