#!/usr/bin/env python3
"""Writes the seeds of fuzz_decode and fuzz_decode_lhasa (fuzz/decode_input.h):
the small entries of every method in the shared corpus and tests/data, a few
of each. Run once from anywhere; the seeds are committed."""
import glob
import os
import re
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
out = os.path.join(here, "decode-seeds")
os.makedirs(out, exist_ok=True)

# The method byte of decode_input.h, by the method id.
methods = {b"-lh0-": 0, b"-lh1-": 1, b"-lh4-": 2, b"-lh5-": 3, b"-lh6-": 4, b"-lh7-": 5, b"-lhx-": 6,
           b"-lh2-": 8, b"-lh3-": 9, b"-lz4-": 0, b"-pm0-": 0, b"-lzs-": 10, b"-lz5-": 11, b"-pm1-": 12,
           b"-pm2-": 13}
LHARK = 7


def first_header(data):
    """Where the first header is: a method id, and at levels 0 and 1 the checksum of the header."""
    for m in re.finditer(rb"-(lh[0-9a-z]|lz[s45]|pm[0-2])-", data):
        at = m.start() - 2
        if at < 0 or at + 22 > len(data):
            continue
        level = data[at + 20]
        if level == 2 or (level in (0, 1) and sum(data[at + 2:at + 2 + data[at]]) & 0xFF == data[at + 1]):
            return at
    return -1


def entries(data):
    """(method byte, original size, CRC, compressed bytes) of each entry of a plain archive."""
    at = first_header(data)
    if at < 0:
        return
    while at + 22 <= len(data) and data[at] != 0:
        b = data[at:]
        level = b[20]
        method, packed, original = b[2:7], *struct.unpack_from("<II", b, 7)
        if level in (0, 1):
            size = b[0] + 2
            n = b[21]
            crc = struct.unpack_from("<H", b, 22 + n)[0]
            os_id = b[24 + n:25 + n] if level == 1 else b""
            data_at = size
            if level == 1:
                nxt = struct.unpack_from("<H", b, size - 2)[0]
                while nxt:
                    data_at += nxt
                    nxt = struct.unpack_from("<H", b, data_at - 2)[0]
                packed -= data_at - size
        elif level == 2:
            data_at = struct.unpack_from("<H", b, 0)[0]
            crc = struct.unpack_from("<H", b, 21)[0]
            os_id = b[23:24]
        else:
            return
        if method not in methods:
            return
        m = methods[method]
        if m == 5 and level == 1 and os_id == b" ":
            m = LHARK
        yield m, original, crc, b[data_at:data_at + packed]
        at += data_at + packed


corpus = os.path.join(root, "..", "shared", "corpus", "lhasa", "archives")
paths = sorted(glob.glob(os.path.join(corpus, "*", "*.lzh")))
paths += sorted(glob.glob(os.path.join(corpus, "*", "*.lzs")) + glob.glob(os.path.join(corpus, "*", "*.pma")))
paths += sorted(glob.glob(os.path.join(corpus, "generated", "*", "*.*")))
paths += sorted(glob.glob(os.path.join(root, "tests", "data", "*.lzh")) + glob.glob(os.path.join(root, "tests", "data", "larc", "*.lzs")))
count = {}
written = set()
for path in paths:
    for m, original, crc, stream in entries(open(path, "rb").read()):
        if original == 0 or original >= 1 << 24 or len(stream) > 8192 or count.get(m, 0) >= 6:
            continue
        count[m] = count.get(m, 0) + 1
        seed = bytes([m]) + struct.pack("<I", original)[:3] + struct.pack("<H", crc) + bytes([0]) + stream
        name = "%d-%s-%s" % (m, os.path.basename(os.path.dirname(path)), os.path.basename(path))
        if name in written:  # a later entry of the same archive
            name += "-%d" % sum(n.startswith(name) for n in written)
        written.add(name)
        open(os.path.join(out, name), "wb").write(seed)


def bits(fields):
    """Bytes of (value, width) fields, the most significant bit first."""
    text = "".join(format(v, "0%db" % n) for v, n in fields)
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


# A -pm2- stream that no sample has: at 1,024 bytes an offset tree of no used
# length, which keeps the one before it (liblhasa reads it otherwise).
tree = [(0, 1), (10, 5), (2, 3), (2, 3)] + [(x, 2) for x in (1, 3, 3, 3, 3, 3, 3, 3, 3, 1)]
stream = bits(tree + [(5, 3)] + [(0, 3)] * 4 + [(0, 2), (0, 3)] + [(1, 2), (0, 6)] * 341 + [(0, 3)] * 6 +
              [(11, 4), (24, 5), (1, 2), (1, 6)])
text = b" " * 1024 + b"x x "
seed = bytes([13]) + struct.pack("<I", len(text))[:3] + struct.pack("<H", 0x6F99) + bytes([0]) + stream  # its CRC
open(os.path.join(out, "13-written-empty-offset-tree"), "wb").write(seed)
print(count)
