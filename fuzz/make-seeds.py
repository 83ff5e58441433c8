#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small archives of every level, with
extended headers, prefixes and dust. Run once; the seeds are committed."""
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(out, exist_ok=True)


def level0(name=b"FILE.TXT", data=b"data", method=b"-lh0-", stamp=0x5A8C4C21, crc=0x1234):
    body = method + struct.pack("<IIIBB", len(data), len(data), stamp, 0x20, 0) + bytes([len(name)]) + name
    body += struct.pack("<H", crc)
    return bytes([len(body), sum(body) & 255]) + body + data


def chain(ext):
    out = b""
    for i, x in enumerate(ext):
        out += x + struct.pack("<H", len(ext[i + 1]) + 2 if i + 1 < len(ext) else 0)
    return out


def level1(name=b"GAME.EXE", data=b"MZ\x90\x00", ext=(b"\x40xyz",), os_id=b"M"):
    e = chain(list(ext))
    first = len(ext[0]) + 2 if ext else 0
    body = b"-lh5-" + struct.pack("<IIIBB", len(data) + len(e), len(data), 0x2C3A1234, 0x20, 1)
    body += bytes([len(name)]) + name + struct.pack("<H", 0xBEEF) + os_id + struct.pack("<H", first)
    return bytes([len(body), sum(body) & 255]) + body + e + data


def level2(name=b"song.mid", data=b"MThd", ext=None, os_id=b"U", short=0):
    ext = [b"\x00\x12\x34", b"\x01" + name, b"\x02dir\xff"] if ext is None else ext
    e = chain(ext)
    first = len(ext[0]) + 2 if ext else 0
    head = b"-lh6-" + struct.pack("<IIIBBH", len(data), len(data), 1000000000, 0x20, 2, 0xCAFE) + os_id
    head += struct.pack("<H", first)
    return struct.pack("<H", 2 + len(head) + len(e) - short) + head + e + data


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def level3(name=b"readme.txt", data=b"text", ext=None):
    """A level-3 header; its own CRC right when its first extended header is the common one."""
    ext = [b"\x00\x00\x00", b"\x01" + name, b"\x7fattr"] if ext is None else ext
    e = b""
    for i, x in enumerate(ext):
        e += x + struct.pack("<I", len(ext[i + 1]) + 4 if i + 1 < len(ext) else 0)
    head = struct.pack("<H", 4) + b"-lh0-" + struct.pack("<IIIBBH", len(data), len(data), 1000000000, 0x20, 3, 0xCAFE)
    head += b"2" + struct.pack("<II", len(head) + 9 + len(e), len(ext[0]) + 4 if ext else 0)
    header = head + e
    if ext and ext[0][0] == 0:
        header = header[:33] + struct.pack("<H", crc16(header)) + header[35:]
    return header + data


def pmarc(name=b"A.TXT", data=b"data", comment=b"a comment in the header"):
    """A level-0 header of PMarc's: its comment behind the CRC, inside the header's length."""
    body = b"-pm2-" + struct.pack("<IIIBB", len(data), len(data), 0, 0x20, 0) + bytes([len(name)]) + name
    body += struct.pack("<H", 0x1234) + comment
    return bytes([len(body), sum(body) & 255]) + body + data


def attribute(header, byte):
    """A level-0 or level-1 header with another attribute byte, its checksum made to hold."""
    h = bytearray(header)
    h[19] = byte
    h[1] = sum(h[2:h[0] + 2]) & 255
    return bytes(h)


seeds = {
    "level0": level0() + b"\0",
    "level1": level1() + b"\0",
    "level2": level2() + b"\0",
    "mixed": level0() + level1() + level2() + b"\0",
    "prefix128": b"p" * 128 + level1() + b"\0",
    "program": b"MZ" + bytes(range(256)) * 4 + level2() + b"\0" + b"\x1a" * 100,
    "dust": level0() + b"\0" + bytes(50),
    "bigdust": level2() + b"\0" + b"z" * 1100,
    "two": level0() + b"\0" + level2() + b"\0",
    "os9": level2(os_id=b"K", short=2) + b"\0",
    "longname": level2(ext=[b"\x01" + b"n" * 260]) + b"\0",
    "endfirst": b"\0" + level0()[1:],
    "level3": level0()[:20] + b"\x03" + level0()[21:] + b"\0",
    "macbinary": b"\0\x08GAME.LZH" + bytes(118) + level1() + b"\0" + b"\x1a" * 30,
    "zipped": level0() + b"\0" + b"PK\x05\x06" + bytes(18),
    # a base header of 19 bytes, its name length behind it, at 8 behind a header the locator passes over
    "shortest": bytes.fromhex("207b2d6c68302d49134d2d6c68342d17000000120000008300011e200000"),
    # with /X: level 3, LArc, PMarc (a comment in its header, its self-extractor's stub, CP/M's padding)
    "level3real": level3() + level3(ext=[]) + b"\0",
    "larc": level0(method=b"-lz5-") + level0(method=b"-lz4-") + b"\0",
    "pmarc": pmarc() + b"\0" + b"\x1a" * 57,
    "pmsfx": level0(method=b"-pms-", data=b"\xc3" * 40)[:20] + b"V" + level0(method=b"-pms-", data=b"\xc3" * 40)[21:]
             + level0(method=b"-pm0-") + b"\0",
    # a plain archive whose attribute bytes are another system's
    "amiga": attribute(level0(), 0x02) + attribute(level1(), 0x10) + b"\0",
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
