#!/bin/sh
# Runs tamoz over copies of the shipped examples in a scratch folder, so the
# run can change them and can be repeated. Usage: scripts/demo.sh [tamoz]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
tamoz=$(cd "$(dirname "${1:-$top/build/tamoz}")" && pwd)/$(basename "${1:-$top/build/tamoz}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$top"/examples/*.LZH "$top"/examples/*.EXE "$top"/examples/*.TXT "$scratch"/
chmod u+w "$scratch"/*
mkdir "$scratch/EXE" "$scratch/CG8"
cd "$scratch"
echo "In $scratch:"
ls -l
"$tamoz" /A /E /P- '*.LZH' '*.EXE' '*.TXT'
echo "Afterwards:"
ls -l . EXE CG8
