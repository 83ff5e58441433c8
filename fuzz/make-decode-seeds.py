#!/usr/bin/env python3
"""Writes the seeds of fuzz_decode and fuzz_decode_lhasa (fuzz/decode_input.h):
the small entries of every method in the shared corpus and tests/data, a few
of each. Run once from anywhere; the seeds are committed."""
import glob
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
out = os.path.join(here, "decode-seeds")
os.makedirs(out, exist_ok=True)

# The method byte of decode_input.h, by the fourth character of the method id.
methods = {b"0": 0, b"1": 1, b"4": 2, b"5": 3, b"6": 4, b"7": 5, b"x": 6, b"2": 8, b"3": 9}
LHARK = 7


def entries(data):
    """(method byte, original size, CRC, compressed bytes) of each entry of a plain archive."""
    at = data.find(b"-lh")
    if at < 2:
        return
    at -= 2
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
        if method[:3] != b"-lh" or method[3:4] not in methods:
            return
        m = methods[method[3:4]]
        if m == 5 and level == 1 and os_id == b" ":
            m = LHARK
        yield m, original, crc, b[data_at:data_at + packed]
        at += data_at + packed


paths = sorted(glob.glob(os.path.join(root, "..", "shared", "corpus", "lhasa", "archives", "*", "*.lzh")))
paths += sorted(glob.glob(os.path.join(root, "tests", "data", "*.lzh")))
count = {}
for path in paths:
    for m, original, crc, stream in entries(open(path, "rb").read()):
        if original == 0 or original >= 1 << 24 or len(stream) > 8192 or count.get(m, 0) >= 6:
            continue
        count[m] = count.get(m, 0) + 1
        seed = bytes([m]) + struct.pack("<I", original)[:3] + struct.pack("<H", crc) + bytes([0]) + stream
        name = "%d-%s-%s" % (m, os.path.basename(os.path.dirname(path)), os.path.basename(path))
        open(os.path.join(out, name), "wb").write(seed)
print(count)
