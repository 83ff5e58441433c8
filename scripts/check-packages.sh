#!/bin/bash
# Checks the packages as a user gets them, after
#   cmake --build BUILD --target package && cmake --build BUILD-WIN --target package:
#   scripts/check-packages.sh BUILD BUILD-WIN
# The Debian package is installed, run, looked at by lintian and removed (as
# root, and only where no tamoz package is installed already); the tarball and
# the zip are unpacked into a scratch folder and their programs run (tamoz.exe
# under wine) on a copy of an example archive. The version of CMakeLists.txt,
# the Debian package's Version, the packages' names and what each program's
# --version says must agree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/check-packages.sh BUILD BUILD-WIN}" && pwd)
build_win=$(cd "${2:?usage: scripts/check-packages.sh BUILD BUILD-WIN}" && pwd)
wine=${TAMOZ_WINE:-/usr/lib/wine/wine64}
server=${TAMOZ_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$server" ] || server=$(command -v wineserver)

fail() { echo "check-packages: $*" >&2; exit 1; }
step() { echo "== $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
deb=$build/tamoz_${version}_$(dpkg --print-architecture).deb
tarball=$build/tamoz-$version-Linux.tar.gz
zip=$build_win/tamoz-$version-win64.zip
for package in "$deb" "$tarball" "$zip"; do
  [ -f "$package" ] || fail "missing $package"
done

scratch=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tamoz >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The first line of a program's --version, checked against the project's version.
version_line() {
  local out
  out=$("$@" --version </dev/null | tr -d '\r') || fail "$* --version failed"
  [ "$(head -n 1 <<<"$out")" = "tamoz $version" ] || fail "$* --version says: $out"
  echo "$out"
}

# Runs a program on a copy of the example whose 100 bytes of dust it cuts, in a
# folder of its own named by the first argument; prints the report.
cut_example() {
  local dir=$scratch/$1
  shift
  mkdir "$dir"
  cp "$top/examples/GAMES.LZH" "$dir/"
  chmod u+w "$dir/GAMES.LZH"
  (cd "$dir" && env -u TZ LC_ALL=C.UTF-8 "$@" /P- /A GAMES.LZH </dev/null | tr -d '\r') || fail "$* failed"
}
# The report's line for it, and the file cut. Its entry's time is of level 2,
# 1997-08-09 10:11:12 UTC, shown in the machine's zone (no TZ), as date shows it.
entry_time=$(env -u TZ date -d @871121472 '+%y-%m-%d %H:%M:%S')
check_cut() {
  local report=$1 dir=$2
  grep -q "^GAMES.LZH           :     30404 -   30304 =   100    $entry_time *\$" <<<"$report" ||
    fail "unexpected report: $report"
  [ "$(stat -c %s "$scratch/$dir/GAMES.LZH")" = 30304 ] || fail "$dir/GAMES.LZH was not cut to 30304 bytes"
}

step "the Debian package $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
dpkg-deb -f "$deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's Version is not $version"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "the package's Section is not utils"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "Depends names no libc6"
for path in ./usr/bin/tamoz ./usr/share/man/man1/tamoz.1.gz ./usr/share/doc/tamoz/copyright \
            ./usr/share/doc/tamoz/changelog.Debian.gz ./usr/share/bash-completion/completions/tamoz; do
  grep -q " $path\$" <<<"$contents" || fail "the package holds no $path"
done
lintian "$deb" || fail "lintian reports errors"

if [ "$(id -u)" != 0 ]; then
  echo "not root: the Debian package is not installed"
elif dpkg-query -W -f '${Status}' tamoz 2>/dev/null | grep -q ' installed$'; then
  echo "tamoz is installed on this machine already: the Debian package is not installed over it"
else
  step "installed"
  installed=yes
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
  version_line /usr/bin/tamoz
  [ "$(man -w tamoz)" = /usr/share/man/man1/tamoz.1.gz ] || fail "man -w tamoz: $(man -w tamoz)"
  report=$(cut_example installed /usr/bin/tamoz)
  check_cut "$report" installed
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tamoz >/dev/null
  installed=no
  [ ! -e /usr/bin/tamoz ] || fail "/usr/bin/tamoz is left after the removal"
  ! man -w tamoz 2>/dev/null || fail "the manual page is left after the removal"
  echo "installed, run and removed"
fi

step "the tarball $(basename "$tarball")"
tar -C "$scratch" -xzf "$tarball"
unpacked=$scratch/tamoz-$version-Linux
for path in bin/tamoz share/man/man1/tamoz.1.gz share/doc/tamoz/LICENSE share/doc/tamoz/README.md; do
  [ -f "$unpacked/$path" ] || fail "the tarball holds no tamoz-$version-Linux/$path"
done
version_line "$unpacked/bin/tamoz"
report=$(cut_example tarball "$unpacked/bin/tamoz")
echo "$report"
check_cut "$report" tarball

step "the zip $(basename "$zip")"
mkdir "$scratch/win"
unzip -q "$zip" -d "$scratch/win"
[ "$(cd "$scratch/win" && ls | tr '\n' ' ')" = "LICENSE.txt README.txt tamoz.exe " ] ||
  fail "the zip holds: $(ls "$scratch/win")"
for text in README.txt LICENSE.txt; do
  ! grep -q $'[^\r]$' "$scratch/win/$text" || fail "$text has lines that do not end in CRLF"
done
! grep -q '^## Set-up' "$scratch/win/README.txt" || fail "README.txt holds the section for developers"
! grep -q 'cmake -S' "$scratch/win/README.txt" || fail "README.txt holds commands that build the program"
export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all
LC_ALL=C.UTF-8 "$wine" wineboot --init >/dev/null 2>&1 || true
version_line "$wine" "$scratch/win/tamoz.exe"
report=$(cut_example zip "$wine" "$scratch/win/tamoz.exe")
echo "$report"
check_cut "$report" zip
"$server" -k 2>/dev/null || true

echo "check-packages: tamoz $version: the .deb, the tarball and the zip agree and work"
