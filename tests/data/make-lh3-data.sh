#!/bin/sh
# Makes jlha-lh3.lzh in this folder, once: -lh3- streams that the jlha
# library (Debian's jlha-utils) writes, of files made here, each put into a
# level-0 entry whose CRC is that of the file. They hold what no sample of
# UNLHA32 holds: many blocks, the fixed position code, single-symbol codes.
# The archive is committed, so the tests need neither Java nor jlha.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
javac -d . -cp /usr/share/java/jlha.jar "$here/JlhaStream.java"
python3 -c "
import random
r = random.Random(5)
words = ['the ', 'archive ', 'of ', 'floppy ', 'disk ', 'and ', 'a ', 'header ', 'which ', 'holds ', 'data ',
         'checked ', 'byte ', 'by ', 'LHa ', '1991, ', 'files. ', 'in ']
open('SALAD.TXT', 'w').write(''.join(r.choice(words) for _ in range(6000)))
open('RANDOM.BIN', 'wb').write(bytes(r.getrandbits(8) for _ in range(3000)))
open('ZZ.TXT', 'wb').write(b'zz')
open('ONE.TXT', 'wb').write(b'q')
open('RUN.BIN', 'wb').write(b'x' * 10000)
open('ABAB.TXT', 'wb').write(b'ab' * 5000)"
names="SALAD.TXT RANDOM.BIN ZZ.TXT ONE.TXT RUN.BIN ABAB.TXT"
for f in $names; do java -cp /usr/share/java/jlha.jar:. JlhaStream encode -lh3- "$f" "$f.lh3"; done
python3 - "$here/jlha-lh3.lzh" $names <<'PY'
import struct, sys
def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = crc >> 1 ^ 0xA001 if crc & 1 else crc >> 1
    return crc
archive = b''
for name in sys.argv[2:]:
    data, stream = open(name, 'rb').read(), open(name + '.lh3', 'rb').read()
    body = b'-lh3-' + struct.pack('<IIIBBB', len(stream), len(data), 0x2A2C4C21, 0x20, 0, len(name)) + name.encode()
    body += struct.pack('<H', crc16(data))
    archive += bytes([len(body), sum(body) & 255]) + body + stream
open(sys.argv[1], 'wb').write(archive + b'\0')
PY
