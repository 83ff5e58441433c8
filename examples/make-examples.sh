#!/bin/sh
# Makes the example files from the archives in tests/data, once; they are
# committed. Each shows one thing the program does.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../tests/data"
python3 - "$data" "$here" <<'PY'
import sys
data, out = sys.argv[1], sys.argv[2]
def read(name): return open(f"{data}/{name}", "rb").read()
def write(name, b): open(f"{out}/{name}", "wb").write(b)
write("GAMES.LZH", read("jlha-level2.lzh") + b"\x1a" * 100)      # XMODEM padding: cut off
write("PICTURES.LZH", read("jlha-pictures.lzh"))                  # nothing to cut; the stamp is set
write("DOCS.LZH", read("jlha-level0.lzh") + bytes(1500))          # big dust: kept and reported
write("SETUP.EXE", b"MZ" + bytes(range(256)) * 12 + read("jlha-level1.lzh"))  # behind a program
broken = bytearray(read("jlha-level0.lzh"))
broken[51] ^= 0x40                                                # a damaged second header
write("BROKEN.LZH", bytes(broken))
write("NOTES.TXT", b"Not an archive at all.\n")
PY
