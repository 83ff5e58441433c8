#!/bin/sh
# Makes the archives in this folder with jlha (Debian's jlha-utils), once;
# they are committed, so the tests do not need jlha. Run from anywhere.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TZ=UTC
printf 'Read me first.\r\n' > README.DOC
printf 'MZ\220\000\003\000\000\000' > GAME.EXE
printf 'all:\n\tcc -o x x.c\n' > Makefile
: > EMPTY.DAT
python3 -c "
import random
r = random.Random(7)
open('BIG.BIN', 'wb').write(bytes(r.getrandbits(8) for _ in range(30000)))"
printf '\377\330\377\340JFIF' > pic.jpg
touch -d '1994-05-06 07:08:10' README.DOC
touch -d '1996-11-12 13:14:16' GAME.EXE
touch -d '1995-01-02 03:04:06' Makefile EMPTY.DAT
touch -d '1997-08-09 10:11:12' BIG.BIN
touch -d '1993-02-03 04:05:06' pic.jpg
for level in 0 1 2; do
  jlha "c${level}q" "$here/jlha-level$level.lzh" README.DOC GAME.EXE Makefile EMPTY.DAT BIG.BIN pic.jpg
done
jlha c1q "$here/jlha-pictures.lzh" pic.jpg Makefile
# Two entries, the first compressed: its size can be damaged with its stream still whole.
seq 1 3000 > A.TXT
printf 'second entry, small\n' > B.TXT
touch -d '1999-01-02 03:04:05' A.TXT B.TXT
jlha a0o5q "$here/jlha-two-lh5.lzh" A.TXT B.TXT
