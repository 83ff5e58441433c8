#!/usr/bin/env python3
"""Speed and memory of tamoz against floor programs that do the least work of each case.

Usage: bench/bench.py [BUILD_DIR] [CASE ...]   (default: build, every case of A B C S V V4 V3 M R P L;
P2 runs the second half of P alone)

Makes its inputs once in bench/cache (remove it after changing how they are
made). Each case runs its commands in turn, a warm-up round and then several
rounds, tamoz alternating with its floor, the order turned by one command
every round; medians are compared and printed as ratios, never a time as a
verdict. Every run's output is checked against the
report it must give, and every file that was given dust against what it must
hold after the run, so that a fast run can never be a wrong one. Exits 0 when
every target holds, 1 when one is missed or a run went wrong.
"""
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
CASES = sys.argv[2:] or ["A", "B", "C", "S", "V", "V4", "V3", "M", "R", "P", "L"]
cache = os.path.join(top, "bench", "cache")
tamoz = os.path.join(build, "tamoz")
spawn = os.path.join(build, "bench", "bench_spawn")
floor_read = os.path.join(build, "bench", "bench_floor_read")
floor_files = os.path.join(build, "bench", "bench_floor_files")
floor_blocks = os.path.join(build, "bench", "bench_floor_blocks")
floor_tree = os.path.join(build, "bench", "bench_floor_tree")
bench_decode = os.path.join(build, "bench", "bench_decode")
make_lh2 = os.path.join(build, "bench", "bench_make_lh2")
jlha_jar = "/usr/share/java/jlha.jar"

# Every command runs in the same small environment: the C locale, a fixed zone.
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TZ": "UTC0"}
TAMOZ = [tamoz, "/P-", "/T-"]
ROUNDS_BIG = 61      # (A)
ROUNDS_FILES = 21    # (B): dust restored before every run
ROUNDS_SPARSE = 201  # (C): runs of a few milliseconds
ROUNDS_TREE = 11     # (S)
A_SIZES = (1, 20000, 200000)
B_SIZES = (5000, 50000)
S_DIRS, S_FILES = 1000, 100
MIB = 1024  # in KiB
TIME_LIMIT = 120  # seconds: a run that takes longer is killed, and the benchmark fails
ROUNDS_VERIFY = 7    # (V): runs of up to two seconds each (lhasa on 80 MB)
V_SIZES = (("V1", 80_000_000), ("V1-8MB", 8_000_000), ("V1-64KB", 65_536), ("V2", 20_000_000))
V_METHODS = ("5", "6", "7")
ROUNDS_FREE = 7      # (V4): the peers take seconds on the gigabyte of zeros
FREE_ZEROS_BLOCKS = 64  # (V4): 1 + 64 blocks of 65,535 copies of 256 bytes, about 1 GiB of zeros
FREE_WORST_SIZE = 1 << 20  # (V4): a file of 1 MiB of the slowest blocks of no bits found
ROUNDS_JOBS = 7      # (P1): runs of up to 5 seconds (one job on 2 GB)
ROUNDS_JOBS_FILES = 61  # (P2): runs of some 40 ms, as noisy as (B)
P1_FILES, P1_SOURCES, P1_SIZE = 2000, 20, 1_000_000  # 2,000 archives of 1 MB each, copies of 40 made by jlha
V3_FILES = 2000      # (V3): small archives of one entry each, -lh0-, -lh5-, -lh6-, -lh7- at levels 0 to 2
ROUNDS_V3 = 7
HUGE_STORED = 5 << 30  # (V) memory: an -lh0- entry of 5 GiB of holes
ROUNDS_ARCHIVERS = 7  # (L): runs of up to a second (lhasa on 20 MB)
# (L): LArc's and PMarc's samples in lhasa's corpus, a text of 1.2 MB that is mostly runs and the GPL's text,
# each entry repeated to some 20 MB
CORPUS = os.path.join(top, "..", "shared", "corpus", "lhasa", "archives")
L_SAMPLES = (("-lzs-", "generated/lzs/long.lzs", 16), ("-lzs-", "generated/lzs/lzs.lzs", 1000),
             ("-lz5-", "larc333/long.lzs", 16), ("-lz5-", "larc333/lz5.lzs", 1000),
             ("-pm1-", "pmarc124/pm1_long.pma", 16), ("-pm1-", "pmarc124/pm1.pma", 800),
             ("-pm2-", "pmarc2/long.pma", 16), ("-pm2-", "pmarc2/pm2.pma", 1000))
M_SIZE = 8_000_000   # (M): LHarc's experimental methods on 8 MB of V1's text and of mixed binary
ROUNDS_METHODS = 7
R_FILES, R_SIZE, R_TIMES = 40, 1_000_000, 5  # (R): 40 files of 1 MB as -lh5- and -lh7-, 200 entries in all
ROUNDS_SALVAGE = 9


class WrongRun(Exception):
    pass


# --- the inputs --------------------------------------------------------------

def crc16(data):
    """The CRC-16 of LHa (0x8005 reflected, from 0)."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# Every entry is stored (-lh0-) with its data's CRC, so that the check that
# decodes the last entry before a cut finds it sound.
def level0(name, data_size, data=b""):
    body = b"-lh0-" + struct.pack("<IIIBB", data_size, data_size, 0x2C3A1234, 0x20, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", crc16(data) if data else 0x1234)
    return bytes([len(body), sum(body) & 255]) + body + data


def level1(name, data):
    body = b"-lh0-" + struct.pack("<IIIBB", len(data) + 5, len(data), 0x2C3A1234, 0x20, 1)
    body += bytes([len(name)]) + name + struct.pack("<H", crc16(data)) + b"M" + struct.pack("<H", 5)
    return bytes([len(body), sum(body) & 255]) + body + b"\x40xy\x00\x00" + data


def level2(name, data):
    ext = b"\x01" + name + b"\x00\x00"
    head = b"-lh0-" + struct.pack("<IIIBBH", len(data), len(data), 1000000000, 0x20, 2, crc16(data)) + b"U"
    head += struct.pack("<H", len(ext))
    return struct.pack("<H", 2 + len(head) + len(ext)) + head + ext + data


def small_archive(i):
    """The i-th small archive: levels 0, 1 and 2 in turn, 1 to 4 entries of 20 to 69 bytes."""
    size = 20 + i % 50
    make = (level0, level1, level2)[i % 3]
    entries = (make(b"E%d.TXT" % k, size, bytes([k]) * size) if make is level0 else
               make(b"E%d.TXT" % k, bytes([k]) * size) for k in range(1 + i % 4))
    return b"".join(entries) + b"\0"


def dust_of(i):
    """The dust behind small archive i: one in ten has some, half of those 1500 bytes (kept without /I)."""
    if i % 10:
        return b""
    return b"\x1a" * (1 + i % 900) if i % 20 else b"z" * 1500


def write_new(path, data):
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.rename(path + ".new", path)


def big_name(entries):
    return "A-%d.lzh" % entries


def files_dir(count):
    return os.path.join(cache, "B-%d-stored" % count)


def file_name(i):
    return "%05d.lzh" % i


def make_inputs():
    os.makedirs(cache, exist_ok=True)
    for entries in A_SIZES:
        path = os.path.join(cache, big_name(entries))
        if not os.path.exists(path):
            write_new(path, b"".join(level0(b"F%06d.DAT" % i, 16, bytes([i & 255]) * 16)
                                     for i in range(entries)) + b"\0")
    for count in B_SIZES:
        where = files_dir(count)
        if not os.path.exists(os.path.join(where, "done")):
            shutil.rmtree(where, ignore_errors=True)
            os.makedirs(where)
            for i in range(count):
                with open(os.path.join(where, file_name(i)), "wb") as f:
                    f.write(small_archive(i))  # the dust comes before every run
            open(os.path.join(where, "done"), "w").close()
    for name, entry in (("C-8GiB.lzh", 4 << 20), ("C-8MiB.lzh", 4 << 10)):  # 2,048 entries each
        path = os.path.join(cache, name)
        if os.path.exists(path):
            continue
        with open(path + ".new", "wb") as f:
            at = 0
            for i in range(2048):
                header = level0(b"BIG%04d.BIN" % i, entry)
                f.seek(at)
                f.write(header)
                at += len(header) + entry
            f.seek(at)
            f.write(b"\0")
        os.rename(path + ".new", path)


def tree_path(i):
    return "d%03d/%s" % (i // S_FILES, file_name(i))


def make_tree():
    root = os.path.join(cache, "S")
    if not os.path.exists(os.path.join(cache, "S.done")):
        shutil.rmtree(root, ignore_errors=True)
        for d in range(S_DIRS):
            os.makedirs(os.path.join(root, "d%03d" % d))
        for i in range(S_DIRS * S_FILES):
            with open(os.path.join(root, tree_path(i)), "wb") as f:
                f.write(small_archive(i))
        open(os.path.join(cache, "S.done"), "w").close()
    return root


# --- the inputs of (V): archives that jlha makes --------------------------------

def words(size, seed):
    """Text of a made-up language: 30,000 words drawn by Zipf's law, now and then a phrase again, in
    sentences and lines of up to 72 columns (zlib packs it to about 42 %)."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5,
               1.0, 0.8, 0.15, 0.15, 0.1, 0.07]
    vocabulary = set()
    while len(vocabulary) < 30000:
        vocabulary.add("".join(rng.choices(letters, weights, k=min(1 + int(rng.expovariate(0.25)), 14))))
    vocabulary = sorted(vocabulary)
    rng.shuffle(vocabulary)
    cumulative, total = [], 0.0
    for k in range(len(vocabulary)):
        total += 1.0 / (k + 2)
        cumulative.append(total)
    phrases = [rng.choices(vocabulary, cum_weights=cumulative, k=rng.randint(2, 6)) for _ in range(3000)]
    out, length = [], 0
    while length < size:
        drawn = []
        for w in rng.choices(vocabulary, cum_weights=cumulative, k=150000):
            if rng.random() < 0.08:
                drawn += phrases[min(int(rng.expovariate(0.003)), 2999)]
            else:
                drawn.append(w)
        lines, line, column, sentence = [], [], 0, 0
        for w in drawn:
            if sentence == 0:
                w = w.capitalize()
                sentence = rng.randint(5, 25)
            sentence -= 1
            if sentence == 0:
                w += "."
            elif rng.random() < 0.06:
                w += ","
            if column + len(w) > 72:
                lines.append(" ".join(line))
                line, column = [], 0
            line.append(w)
            column += len(w) + 1
        lines.append(" ".join(line))
        chunk = ("\n".join(lines) + "\n").encode()
        out.append(chunk)
        length += len(chunk)
    return b"".join(out)[:size]


def mixed_binary(size, seed):
    """Pieces of 4 to 128 KiB as a program's file holds them: machine code (skewed bytes, sequences used again),
    tables of little-endian numbers, random bytes, runs of padding, strings, and pieces seen before, a little
    changed (zlib packs it to about 42 %)."""
    rng = random.Random(seed)
    text = words(2_000_000, seed + 1)
    code_weights = [rng.paretovariate(1.2) for _ in range(256)]
    parts, length = [], 0
    while length < size:
        kind, n = rng.random(), rng.randint(4096, 131072)
        if kind < 0.30:
            pool = bytes(rng.choices(range(256), code_weights, k=n))
            piece = bytearray()
            while len(piece) < n:
                if piece and rng.random() < 0.5:
                    at = rng.randrange(len(piece))
                    piece += piece[at:at + rng.randint(4, 40)]
                else:
                    at = rng.randrange(len(pool))
                    piece += pool[at:at + rng.randint(1, 12)]
            piece = bytes(piece[:n])
        elif kind < 0.45:
            value, step, piece = rng.randrange(1 << 20), rng.randint(1, 300), bytearray()
            for _ in range(n // 8):
                value += rng.randint(0, step)
                piece += (value & 0xFFFFFFFF).to_bytes(4, "little") + rng.randrange(16).to_bytes(4, "little")
            piece = bytes(piece)
        elif kind < 0.55:
            piece = rng.randbytes(n)
        elif kind < 0.65:
            piece = bytes([rng.choice((0, 0, 0xFF, 0x90))]) * n
        elif kind < 0.85:
            at = rng.randrange(len(text) - n)
            piece = text[at:at + n]
        elif parts:
            piece = bytearray(rng.choice(parts))
            for _ in range(len(piece) // 500):
                piece[rng.randrange(len(piece))] = rng.randrange(256)
            piece = bytes(piece)
        else:
            piece = bytes(n)
        parts.append(piece)
        length += len(piece)
    return b"".join(parts)[:size]


def verify_name(name, method):
    return "%s-lh%s.lzh" % (name, method)


def make_verify_inputs():
    """The archives of (V), made once: V1, text of 80 MB (and its first 8 MB and 64 KiB, for the time per
    byte), and V2, 20 MB of mixed binary, each as -lh5-, -lh6- and -lh7- by jlha at header level 2. jlha stores
    a tiny file badly, and what does not pack: these files are of some size, and pack."""
    where = os.path.join(cache, "V")
    if os.path.exists(os.path.join(where, "done")):
        return where
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    text = words(V_SIZES[0][1], 1)
    for name, size in V_SIZES:
        data = mixed_binary(size, 2) if name.startswith("V2") else text[:size]
        with open(os.path.join(where, name + ".dat"), "wb") as f:
            f.write(data)
        for method in V_METHODS:
            subprocess.run(["jlha", "a2o" + method, verify_name(name, method), name + ".dat"], cwd=where, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.remove(os.path.join(where, name + ".dat"))
    open(os.path.join(where, "done"), "w").close()
    return where


class Bits:
    """Bits of a stream, the most significant first."""

    def __init__(self):
        self.value, self.count, self.out = 0, 0, bytearray()

    def put(self, value, width):
        self.value = self.value << width | value & ((1 << width) - 1)
        self.count += width
        while self.count >= 8:
            self.count -= 8
            self.out.append(self.value >> self.count & 255)
        self.value &= (1 << self.count) - 1

    def finish(self):
        if self.count:
            self.put(0, 8 - self.count)
        return bytes(self.out)


def crc_multiply(a, b):
    """a * b modulo the CRC's polynomial, both reflected (bit 15 is x^0)."""
    product, m = 0, 0x8000
    while m and a:
        if a & m:
            product ^= b
            a ^= m
        b = (b >> 1) ^ 0xA001 if b & 1 else b >> 1
        m >>= 1
    return product


def crc16_run(crc, byte, count):
    """The CRC-16 of `count` bytes of one value, from crc, in O(log count): m bytes map a register r to
    a*r + q, a = x^(8m), q the CRC of the m bytes; the map applied j times is found by squaring."""
    if count < 512:
        return crc16_from(crc, bytes([byte]) * count)
    m = 256
    a, square, n = 0x8000, 0x0080, m
    while n:
        if n & 1:
            a = crc_multiply(a, square)
        square = crc_multiply(square, square)
        n >>= 1
    q, r, j = crc16(bytes([byte]) * m), crc, count // m
    while j:
        if j & 1:
            r = crc_multiply(a, r) ^ q
        q, a, j = crc_multiply(a, q) ^ q, crc_multiply(a, a), j >> 1
    return crc16_from(r, bytes([byte]) * (count % m))


def crc16_from(crc, data):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


FREE_PBIT = {"5": 4, "x": 5}


def free_block(bits, method, count, literal):
    """A block whose tables hold one symbol each: its commands take no bits."""
    for value, width in ((count, 16), (0, 5), (0, 5), (0, 9), (literal, 9), (0, FREE_PBIT[method]),
                         (0, FREE_PBIT[method])):
        bits.put(value, width)


def one_literal_block(bits, method, byte):
    """A block of one literal of a two-literal code (0 and 1, a bit each): it takes a bit."""
    for value, width in ((1, 16), (0, 5), (3, 5), (2, 9), (0, FREE_PBIT[method]), (0, FREE_PBIT[method]),
                         (byte, 1)):
        bits.put(value, width)


def level2_of(name, method, data, size, crc):
    """A level-2 archive of one entry, its sizes in the 64-bit extended header."""
    sizes = b"\x42" + struct.pack("<QQ", len(data), size)
    ext = b"\x01" + name + struct.pack("<H", len(sizes) + 2) + sizes + b"\0\0"
    head = b"-lh" + method.encode() + b"-" + struct.pack("<IIIBBHBH", len(data) & 0xFFFFFFFF, size & 0xFFFFFFFF,
                                                         1000000000, 0x20, 2, crc, ord("M"), len(name) + 3)
    return struct.pack("<H", 2 + len(head) + len(ext)) + head + ext + data + b"\0"


def make_free_inputs():
    """(V4): archives of blocks whose commands take no bits. Z1, about 1 GiB of zeros in -lh5- (a zero,
    then blocks of copies of 256 bytes from 1 back): a few hundred bytes. Z2, the slowest such file of
    1 MiB found: -lhx- runs of 0 and 1 by turns (16.8 MB each, a block of one literal between), 1.4 TB."""
    where = os.path.join(cache, "V4")
    os.makedirs(where, exist_ok=True)
    zeros, worst = os.path.join(where, "Z1-lh5.lzh"), os.path.join(where, "Z2-lhx.lzh")
    if not os.path.exists(zeros):
        bits = Bits()
        free_block(bits, "5", 1, 0)
        for _ in range(FREE_ZEROS_BLOCKS):
            free_block(bits, "5", 65535, 509)
        size = 1 + FREE_ZEROS_BLOCKS * 65535 * 256
        write_new(zeros, level2_of(b"ZEROS.DAT", "5", bits.finish(), size, crc16_run(0, 0, size)))
    if not os.path.exists(worst):
        bits, runs, byte = Bits(), [[0, 1]], 0
        free_block(bits, "x", 1, 0)
        while len(bits.out) < FREE_WORST_SIZE:
            free_block(bits, "x", 65535, 509)
            runs[-1][1] += 65535 * 256
            byte ^= 1
            one_literal_block(bits, "x", byte)
            runs.append([byte, 1])
        crc, size = 0, 0
        for value, count in runs:
            crc, size = crc16_run(crc, value, count), size + count
        write_new(worst, level2_of(b"RUNS.DAT", "x", bits.finish(), size, crc))
    return where

def level0_entry(data):
    """The first entry of a level-0 archive: (its header and data, its data, original size, CRC)."""
    size = data[0] + 2
    packed, original = struct.unpack_from("<II", data, 7)
    crc = struct.unpack_from("<H", data, 22 + data[21])[0]
    return data[:size + packed], data[size:size + packed], original, crc


def archiver_name(method, sample):
    return method.strip("-") + "-" + os.path.splitext(os.path.basename(sample))[0] + ".lzh"


def make_archiver_inputs():
    """(L): for each sample, its entry repeated in an archive."""
    where = os.path.join(cache, "L")
    if os.path.exists(os.path.join(where, "done")):
        return where
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    for method, sample, times in L_SAMPLES:
        with open(os.path.join(CORPUS, sample), "rb") as f:
            entry, _, _, _ = level0_entry(f.read())
        write_new(os.path.join(where, archiver_name(method, sample)), entry * times + b"\0")
    open(os.path.join(where, "done"), "w").close()
    return where


# --- the inputs of (M): -lh2- and -lh3- streams ---------------------------------

def crc16_table(data):
    """crc16 a byte at a time through a table, for inputs of megabytes."""
    table = [crc16(bytes([i])) for i in range(256)]
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc


def stream_archive(name, method, data, stream):
    """A level-0 archive of one entry whose compressed data is `stream`."""
    body = method + struct.pack("<IIIBB", len(stream), len(data), 0x2C3A1234, 0x20, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", crc16_table(data))
    return bytes([len(body), sum(body) & 255]) + body + stream + b"\0"


def java(where, *args):
    return ["java", "-cp", jlha_jar + ":" + where, "JlhaStream"] + list(args)


def make_method_inputs():
    """The archives of (M), made once: M1, V1's first 8 MB of text, and M2, 8 MB of mixed binary, each as
    -lh2- (the tests' encoder: no archiver here writes it), -lh3- (the jlha library's encoder) and, for lhasa,
    which decodes neither, -lh1- (the jlha library's). None when Java or the jlha library is missing."""
    where = os.path.join(cache, "M")
    if os.path.exists(os.path.join(where, "done")):
        return where
    if not (shutil.which("java") and shutil.which("javac") and os.path.exists(jlha_jar)):
        return None
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    subprocess.run(["javac", "-d", where, "-cp", jlha_jar, os.path.join(top, "tests", "data", "JlhaStream.java")],
                   check=True)
    for name, data in (("M1", words(V_SIZES[0][1], 1)[:M_SIZE]), ("M2", mixed_binary(M_SIZE, 2))):
        source = os.path.join(where, name + ".dat")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run([make_lh2, source, os.path.join(where, name + ".lh2")], check=True)
        for method in ("-lh3-", "-lh1-"):
            subprocess.run(java(where, "encode", method, source, os.path.join(where, "%s.%s" % (name, method[1:4]))),
                           check=True)
        for suffix in ("lh1", "lh2", "lh3"):
            with open(os.path.join(where, "%s.%s" % (name, suffix)), "rb") as f:
                stream = f.read()
            with open(os.path.join(where, "%s-%s.lzh" % (name, suffix)), "wb") as f:
                f.write(stream_archive(name.encode() + b".dat", b"-%s-" % suffix.encode(), data, stream))
        os.remove(source)
    open(os.path.join(where, "done"), "w").close()
    return where


def make_salvage_inputs():
    """The archives of (R), made once: R-sound.lzh, 200 entries of 1 MB each (text and mixed binary, as in
    (V); 40 files that jlha packs as -lh5- and as -lh7-, their entries five times over), and R-damaged.lzh,
    the same with one byte flipped in the middle of the first entry's data."""
    where = os.path.join(cache, "R")
    if os.path.exists(os.path.join(where, "done")):
        return where
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    half = R_FILES // 2 * R_SIZE
    data = words(half, 5) + mixed_binary(half, 6)
    names = ["R%02d.DAT" % k for k in range(R_FILES)]
    for k, name in enumerate(names):
        with open(os.path.join(where, name), "wb") as f:
            f.write(data[k * R_SIZE:(k + 1) * R_SIZE])
    entries = {}
    for method in ("5", "7"):
        subprocess.run(["jlha", "a2o" + method, "lh%s.lzh" % method] + names, cwd=where, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entries[method] = split_entries(os.path.join(where, "lh%s.lzh" % method))
        os.remove(os.path.join(where, "lh%s.lzh" % method))
    for name in names:
        os.remove(os.path.join(where, name))
    chain = [entries["5" if k % 2 == 0 else "7"] for k in range(R_TIMES)]
    sound = b"".join(b"".join(e) for e in chain) + b"\0"
    first = chain[0][0]
    at = struct.unpack_from("<H", first, 0)[0] + struct.unpack_from("<I", first, 7)[0] // 2  # level 2
    write_new(os.path.join(where, "R-sound.lzh"), sound)
    write_new(os.path.join(where, "R-damaged.lzh"), sound[:at] + bytes([sound[at] ^ 0x10]) + sound[at + 1:])
    open(os.path.join(where, "done"), "w").close()
    return where


def p1_name(i):
    return "p%04d.lzh" % i


def make_jobs_inputs():
    """The archives of (P1), made once: 2,000 of 1 MB of data each, 2 GB in all, copies of 40 that jlha makes
    of 20 pieces of 1 MB (text and mixed binary, as in (V)), each as -lh5- and as -lh7-. Copies, not links: a
    file of two names is checked by one job at a time."""
    where = os.path.join(cache, "P1")
    if os.path.exists(os.path.join(where, "done")):
        return where
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    half = P1_SOURCES // 2 * P1_SIZE
    data = words(half, 3) + mixed_binary(half, 4)
    made = []
    for k in range(P1_SOURCES):
        with open(os.path.join(where, "s%02d.dat" % k), "wb") as f:
            f.write(data[k * P1_SIZE:(k + 1) * P1_SIZE])
        for method in ("5", "7"):
            name = "s%02d-lh%s.lzh" % (k, method)
            subprocess.run(["jlha", "a2o" + method, name, "s%02d.dat" % k], cwd=where, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            made.append(name)
        os.remove(os.path.join(where, "s%02d.dat" % k))
    for i in range(P1_FILES):
        shutil.copyfile(os.path.join(where, made[i % len(made)]), os.path.join(where, p1_name(i)))
    for name in made:
        os.remove(os.path.join(where, name))
    open(os.path.join(where, "done"), "w").close()
    return where


def split_entries(archive):
    """The entries of an archive that jlha wrote, each as its header and data bytes."""
    data = open(archive, "rb").read()
    at, entries = 0, []
    while at < len(data) and data[at]:
        level = data[at + 20]
        packed = struct.unpack_from("<I", data, at + 7)[0]
        size = struct.unpack_from("<H", data, at)[0] + packed if level == 2 else data[at] + 2 + packed
        entries.append(data[at:at + size])
        at += size
    return entries


def make_v3_inputs():
    """(V3): V3_FILES small archives of one entry each, made by splitting what jlha wrote for files of 4 to
    60 KB (text, mixed binary, and random bytes that it stores) at every method and level it writes."""
    where = os.path.join(cache, "V3")
    if os.path.exists(where + ".done"):  # beside it: the directory holds the archives alone
        return where
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    work = tempfile.mkdtemp(dir=cache)
    kinds = [("5", "2"), ("6", "1"), ("7", "0"), ("5", "0"), ("6", "2"), ("7", "1"), ("5", "1"), ("7", "2")]
    per_kind = -(-V3_FILES // (len(kinds) + 1))
    made = 0
    for k, (method, level) in enumerate(kinds + [("5", "2")]):
        source = os.path.join(work, "k%d" % k)
        os.makedirs(source)
        names = []
        for i in range(per_kind):
            size = 4000 + (i * 7919 + k * 104729) % 56000
            seed = k * 100000 + i
            data = os.urandom(size) if k == len(kinds) else mixed_binary(size, seed) if i % 3 == 0 else words(size, seed)
            names.append("F%05d.DAT" % i)
            with open(os.path.join(source, names[-1]), "wb") as f:
                f.write(data)
        archive = os.path.join(work, "k%d.lzh" % k)
        subprocess.run(["jlha", "a%so%s" % (level, method), archive] + names, cwd=source, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for entry in split_entries(archive):
            if made < V3_FILES:
                write_new(os.path.join(where, "A%05d.LZH" % made), entry + b"\0")
                made += 1
    shutil.rmtree(work)
    open(where + ".done", "w").close()
    return where


def make_huge_stored():
    """A level-2 -lh0- archive whose one entry is HUGE_STORED bytes of holes (its sizes in the 64-bit
    extended header), for the peak memory of a check that streams its data."""
    path = os.path.join(cache, "huge-stored.lzh")
    if os.path.exists(path):
        return path
    name = b"ZEROS.DAT"
    sizes = b"\x42" + struct.pack("<QQ", HUGE_STORED, HUGE_STORED)
    ext = b"\x01" + name + struct.pack("<H", len(sizes) + 2) + sizes + b"\0\0"
    head = b"-lh0-" + struct.pack("<IIIBBHBH", HUGE_STORED & 0xFFFFFFFF, HUGE_STORED & 0xFFFFFFFF, 0, 0x20, 2, 0,
                                  ord("M"), len(name) + 3)
    head = struct.pack("<H", 2 + len(head) + len(ext)) + head + ext
    with open(path + ".new", "wb") as f:
        f.write(head)
        f.truncate(len(head) + HUGE_STORED)
        f.seek(0, 2)
        f.write(b"\0")
    os.rename(path + ".new", path)
    return path


# --- the reports they must give ----------------------------------------------

def closing(transacted, total):
    return b"\t\t\t\t\ttransact/total : %2d / %2d\t\n" % (transacted, total)


def file_line(name, field=b" " * 26, end=b"\r"):
    """A file's line with /P- /T-: the name in 20 columns, the kind ":", the dust field, the line's end."""
    return b"%-20s:  %s%s" % (name, field, end)


def files_report(banner, count):
    """What tamoz prints for the small archives 0 to count-1 with their dust, and the lengths it cuts them to."""
    lines, cuts = [], {}
    for i in range(count):
        name, base, dust = file_name(i).encode(), len(small_archive(i)), len(dust_of(i))
        if not dust:
            lines.append(file_line(name))
        elif dust >= 1024:
            lines.append(file_line(name, b"ish?  %6d Bytes over   " % dust, b"\n"))
        else:
            lines.append(file_line(name, b"%8d -%8d =%6d" % (base + dust, base, dust), b"\n"))
            cuts[i] = base
    return banner + b"".join(lines) + closing(len(cuts), count), cuts


def segments(out):
    return re.split(rb"(?<=[\r\n])", out)


def first_difference(got, want):
    g, w = segments(got), segments(want)
    for n, (a, b) in enumerate(zip(g, w)):
        if a != b:
            return "line %d: expected %r, got %r" % (n + 1, b, a)
    return "expected %d lines, got %d (%r ...)" % (len(w), len(g), (g[len(w)] if len(g) > len(w) else w[len(g)])[:80])


def exact(want):
    def check(out):
        return None if out == want else first_difference(out, want)
    return check


def tree_check(banner):
    """The /S report: one unchanged line per file, in byte order, shown below the root or from it."""
    paths = [tree_path(i).encode() for i in range(S_DIRS * S_FILES)]
    forms = [banner + b"".join(file_line(prefix + p) for p in paths) + closing(0, len(paths))
             for prefix in (b"", b"S/")]

    def check(out):
        if out in forms:
            return None
        return first_difference(out, forms[1] if b"S/" in out[len(banner):len(banner) + 40] else forms[0])
    return check


# --- running and measuring ---------------------------------------------------

class Command:
    """One command of a case; `repeat` runs of it in every round, `before` and `after` around each run."""

    def __init__(self, label, argv, cwd, check, before=None, after=None, repeat=1, to_null=False, status=0):
        self.label, self.argv, self.cwd, self.check = label, argv, cwd, check
        self.before, self.after, self.repeat = before, after, repeat
        self.to_null = to_null  # its output goes to /dev/null, unchecked: its exit status tells
        self.status = status  # the exit status it must end with (tamoz's 2: a file needs the user's attention)
        self.times, self.rss = [], 0


def run(command, out_file):
    if command.before:
        command.before()
    output = [] if command.to_null else ["-o", out_file]
    result = subprocess.run([spawn] + output + ["-t", str(TIME_LIMIT)] + command.argv, cwd=command.cwd,
                            env=ENV, capture_output=True, text=True)
    if result.returncode:
        raise WrongRun("%s: %s" % (command.label, result.stderr.strip() or "spawn failed"))
    seconds, kib, status = result.stdout.split()[:3]
    out = b""
    if not command.to_null:
        with open(out_file, "rb") as f:
            out = f.read()
    fault = (("exit status %s %s" % (status, result.stderr.strip())).strip() if int(status) != command.status
             else command.check(out))
    if fault:
        kept = os.path.join(cache, "wrong-report.txt")
        with open(kept, "wb") as f:
            f.write(out)
        raise WrongRun("%s (in %s): %s; its output is in %s" % (command.label, command.cwd, fault, kept))
    if command.after:
        fault = command.after()
        if fault:
            raise WrongRun("%s left a wrong file: %s" % (command.label, fault))
    return float(seconds), int(kib)


def measure(commands, rounds, out_file):
    """A warm-up round, then `rounds` rounds; a round runs every command in turn (a command with a
    repeat of k comes k times, spread over the round) and starts one command later than the last."""
    order = [c for k in range(max(c.repeat for c in commands)) for c in commands if c.repeat > k]
    for r in range(rounds + 1):
        for k in range(len(order)):
            command = order[(r + k) % len(order)]
            seconds, kib = run(command, out_file)
            if r:
                command.times.append(seconds)
                command.rss = max(command.rss, kib)
    return {c.label: c for c in commands}


def median(command):
    return statistics.median(command.times)


def spread(command):
    """Half the middle half of the times (the interquartile range), as a share of the median."""
    if len(command.times) < 2:
        return 0.0
    q = statistics.quantiles(command.times, n=4)
    return (q[2] - q[0]) / 2 / median(command)


class Dust:
    """The dust of one set of small archives, restored before every run and checked after it."""

    def __init__(self, count):
        self.where = files_dir(count)
        self.files = [(os.path.join(self.where, file_name(i)), small_archive(i), dust_of(i))
                      for i in range(0, count, 10)]

    def restore(self):
        for path, base, dust in self.files:
            with open(path, "r+b") as f:
                f.seek(len(base))
                f.write(dust)
                f.truncate()
        os.sync()  # as in a collection at rest: nothing waits in the page cache to be written

    def check(self):
        """The archives are whole; small dust is cut, big dust kept."""
        for path, base, dust in self.files:
            with open(path, "rb") as f:
                data = f.read()
            want = base + dust if len(dust) >= 1024 else base
            if data != want:
                return "%s holds %d bytes, expected %d%s" % (path, len(data), len(want),
                                                               "" if data[:len(base)] == base else ", archive changed")
        return None


class Verdicts:
    def __init__(self):
        self.missed = []

    def target(self, name, text, value, limit, fmt="%.3f"):
        """The figure as printed must not exceed the limit."""
        held = float(fmt % value) <= limit
        print(("    %s = " + fmt + " (target <= " + fmt + ")%s") % (text, value, limit, "" if held else "  MISSED"))
        if not held:
            self.missed.append(name)

    def growth(self, name, text, sizes, per_item, scale, unit, judged=True):
        """Per-item times at two sizes; the one at the larger size may be at most 10 % more."""
        small, large = per_item
        change = large / small - 1
        line = "    %s %.1f %s at %s, %.1f %s at %s: %+.1f %%" % (
            text, small * scale, unit, "{:,}".format(sizes[0]), large * scale, unit, "{:,}".format(sizes[1]),
            change * 100)
        if not judged:
            print(line + " (for comparison)")
            return
        held = float("%.1f" % (change * 100)) <= 10
        print(line + " (target <= +10 %%)%s" % ("" if held else "  MISSED"))
        if not held:
            self.missed.append(name)


def first_line(path, prefix):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(prefix):
                    return line.split(prefix, 1)[1].strip(" :=\t\n")
    except OSError:
        pass
    return "?"


def machine():
    model = first_line("/proc/cpuinfo", "model name")
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    fs, best = "?", ""
    with open("/proc/mounts") as f:
        for line in f:
            point, kind = line.split()[1:3]
            if (os.path.realpath(cache) + "/").startswith(point.rstrip("/") + "/") and len(point) > len(best):
                best, fs = point, kind
    flags = first_line(os.path.join(build, "CMakeFiles", "tamoz.dir", "flags.make"), "CXX_FLAGS")
    return "%s, %d cores (%d usable), Linux %s, load %.2f; inputs on %s; tamoz compiled with %s" % (
        model, os.cpu_count(), usable, os.uname().release, os.getloadavg()[0], fs, flags)


def supports_recursion():
    out = subprocess.run([tamoz, "/S"], env=ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return b"Illegal option" not in out.stdout + out.stderr


def per_item(c, who, sizes, base, base_count):
    """(t(N) - t(base)) / (N - base_count) for each N of `sizes`, from the medians of the same rounds."""
    return [(median(c["%s %d" % (who, n)]) - median(c["%s %d" % (who, base)])) / (n - base_count) for n in sizes]


def case_big(verdicts, out_file, banner):
    print("(A) one archive of level-0 entries that is all headers; floor: read the file once in 64 KiB reads")
    commands = []
    for n in A_SIZES:
        name = big_name(n)
        commands.append(Command("tamoz %d" % n, TAMOZ + [name], cache,
                                exact(banner + file_line(name.encode()) + closing(0, 1)),
                                repeat=1 if n == A_SIZES[-1] else 3))
    big = big_name(A_SIZES[-1])
    size = os.path.getsize(os.path.join(cache, big))
    commands.append(Command("floor", [floor_read, big], cache, exact(b"%d\n" % size)))
    c = measure(commands, ROUNDS_BIG, out_file)
    t = c["tamoz %d" % A_SIZES[-1]]
    verdicts.target("(A)", "200,000 entries: tamoz / floor", median(t) / median(c["floor"]), 2.5)
    verdicts.target("(A) memory", "peak memory of tamoz on 200,000 entries, MiB", t.rss / MIB, 2.0, "%.2f")
    return c


def case_files(verdicts, out_file, banner):
    print("(B) small archives of levels 0-2, one in ten with dust; floor: per file stat, open for reading")
    print("    and writing, fstat, read 4 KiB, and where tamoz cuts, fstat and ftruncate to the same length; close")
    commands = [Command("tamoz 0", list(TAMOZ), cache, exact(banner + closing(0, 0)), repeat=3),
                Command("floor 0", [floor_files], cache, exact(b"0 files, 0 cut\n"), repeat=3)]
    for count in B_SIZES:
        dust = Dust(count)
        names = [file_name(i) for i in range(count)]
        report, cuts = files_report(banner, count)
        floor_args = []
        for i, name in enumerate(names):
            if i in cuts:
                floor_args.append("=%d" % cuts[i])
            floor_args.append(name)
        repeat = 3 if count == B_SIZES[0] else 1
        commands.append(Command("tamoz %d" % count, TAMOZ + names, dust.where, exact(report),
                                dust.restore, dust.check, repeat))
        commands.append(Command("floor %d" % count, [floor_files] + floor_args, dust.where,
                                exact(b"%d files, %d cut\n" % (count, len(cuts))), dust.restore, dust.check, repeat))
    c = measure(commands, ROUNDS_FILES, out_file)
    t = c["tamoz %d" % B_SIZES[0]]
    # 1.15: before a cut the last entry is decoded and checked, one entry for each file with dust
    verdicts.target("(B)", "5,000 files: tamoz / floor", median(t) / median(c["floor %d" % B_SIZES[0]]), 1.15)
    verdicts.target("(B) memory", "peak memory of tamoz on 5,000 files, MiB", t.rss / MIB, 2.0, "%.2f")
    for count in B_SIZES:
        Dust(count).restore()
    return c


def case_sparse(verdicts, out_file, banner):
    print("(C) 2,048 entries holding 8 GiB of sparse data against the same holding 8 MiB")
    commands = []
    for size in ("8GiB", "8MiB"):
        name = "C-%s.lzh" % size
        commands.append(Command("tamoz " + size, TAMOZ + [name], cache,
                                exact(banner + file_line(name.encode()) + closing(0, 1))))
        commands.append(Command("blocks " + size, [floor_blocks, name], cache, exact(b"2048 headers\n")))
    c = measure(commands, ROUNDS_SPARSE, out_file)
    verdicts.target("(C)", "tamoz: 8 GiB / 8 MiB", median(c["tamoz 8GiB"]) / median(c["tamoz 8MiB"]), 1.1)
    print("    a program that reads only the 4 KiB block of each header: 8 GiB / 8 MiB = %.3f (for comparison)"
          % (median(c["blocks 8GiB"]) / median(c["blocks 8MiB"])))
    return c


def case_tree(verdicts, out_file, banner):
    files = S_DIRS * S_FILES
    print("(S) %s files in %s directories, tamoz /S; floor: walk the tree with opendir and readdir, read 4 KiB a file"
          % ("{:,}".format(files), "{:,}".format(S_DIRS)))
    if not supports_recursion():
        print("    skipped: this tamoz does not accept /S")
        return None
    make_tree()
    commands = [Command("tamoz", [tamoz, "/S", "/P-", "/T-", "S"], cache, tree_check(banner)),
                Command("floor", [floor_tree, "S"], cache, exact(b"%d files\n" % files)),
                Command("safe floor", [floor_tree, "--safe", "S"], cache, exact(b"%d files\n" % files))]
    c = measure(commands, ROUNDS_TREE, out_file)
    verdicts.target("(S)", "tamoz / floor", median(c["tamoz"]) / median(c["floor"]), 1.3)
    print("    tamoz / a floor that also looks at each name before it opens it, and at the file it opened: %.3f"
          " (for comparison)" % (median(c["tamoz"]) / median(c["safe floor"])))
    verdicts.target("(S) memory", "peak memory of tamoz, MiB", c["tamoz"].rss / MIB, 8.0, "%.2f")
    return c


def contains(text, absent=None):
    def check(out):
        if text not in out:
            return "expected %r in %r" % (text, out[-200:])
        if absent and absent in out:
            return "found %r in %r" % (absent, out[-200:])
        return None
    return check


def verify_commands(banner, archive, entry):
    """Ours and the peers for one archive of (V): (label, argv, check, output to /dev/null). The first of ours
    is the one judged; the peers that are not installed are left out."""
    ours = [("tamoz", TAMOZ + ["/V", archive], exact(banner + file_line(archive.encode()) + closing(0, 1)), False),
            ("decoder", [bench_decode, archive], exact(b"%s: ok\n" % entry.encode()), False)]
    peers = [("7zz t", ["7zz", "t", archive], contains(b"Everything is Ok"), False),
             ("lhasa t", ["lhasa", "t", archive], contains(b"\t- Tested", b"error"), False),
             ("bsdtar -xOf", ["bsdtar", "-xOf", archive], None, True)]
    return ours, [p for p in peers if shutil.which(p[1][0])]


def verify_row(banner, where, archive, entry, keep=lambda peer: True, repeat=1):
    """The commands of one archive of (V): ours, then the peers that `keep` keeps."""
    ours, peers = verify_commands(banner, archive, entry)
    these = [Command("%s %s" % (label, archive), argv, where, check or (lambda out: None), repeat=repeat,
                     to_null=to_null) for label, argv, check, to_null in ours + [p for p in peers if keep(p)]]
    return these[:len(ours)], these[len(ours):]


def print_speeds(archive, size, commands, note=""):
    mb = size / 1e6
    print("    %s (%d MB%s): " % (archive, round(mb), note) + ", ".join(
        "%s %.0f MB/s" % (c.label.split()[0], mb / median(c)) for c in commands))


def case_verify(verdicts, out_file, banner):
    print("(V) every entry's data checked: tamoz /V (and bench_decode, the decoders alone through the file layer)")
    print("    against 7zz t, lhasa t and bsdtar -xOf >/dev/null; V1 text, V2 mixed binary, made by jlha")
    if not shutil.which("jlha"):
        print("    skipped: jlha is not installed")
        return None
    where = make_verify_inputs()
    results = {}
    # The sizes of V1 alternate in the same rounds, so that the time per byte compares them;
    # the smallest, a few milliseconds a run, comes three times a round.
    groups = [[n for n in V_SIZES if n[0].startswith("V1")], [n for n in V_SIZES if n[0].startswith("V2")]]
    for group in groups:
        for method in V_METHODS:
            commands, judged = [], []
            for name, size in group:
                archive = verify_name(name, method)
                ours, peers = verify_row(banner, where, archive, name + ".dat", repeat=3 if size < 100000 else 1)
                commands += ours + peers
                if size > 100000:
                    judged.append((archive, size, ours, peers))
            results.update(measure(commands, ROUNDS_VERIFY, out_file))
            for archive, size, ours, peers in judged:
                print_speeds(archive, size, ours + peers)
                if peers:
                    fastest = min(peers, key=median)
                    verdicts.target("(V) %s" % archive, "%s: tamoz / fastest peer (%s)" % (
                        archive, fastest.label.rsplit(" ", 1)[0]), median(ours[0]) / median(fastest), 0.2)
                    for peer in peers:
                        if peer.label.startswith("7zz"):
                            verdicts.target("(V) %s 7zz" % archive, "%s: tamoz / 7zz t" % archive,
                                            median(ours[0]) / median(peer), 0.15)
                    for o in ours[1:]:
                        print("    %s: %s / fastest peer = %.3f (for comparison)" % (
                            archive, o.label.split()[0], median(o) / median(fastest)))
                verdicts.target("(V) memory %s" % archive, "peak memory of tamoz on %s, MiB" % archive,
                                ours[0].rss / MIB, 4.0, "%.2f")
    # -lh1-, in the archives of (M) that the jlha library writes: lhasa alone decodes it among the peers.
    lh1 = make_method_inputs()
    if lh1:
        commands, judged = [], []
        for name in ("M1", "M2"):
            archive = "%s-lh1.lzh" % name
            ours, peers = verify_row(banner, lh1, archive, name + ".dat", lambda p: p[0].startswith("lhasa"))
            commands += ours + peers
            judged.append((archive, M_SIZE, ours, peers))
        results.update(measure(commands, ROUNDS_VERIFY, out_file))
        for archive, size, ours, peers in judged:
            print_speeds(archive, size, ours + peers, ", made as in (M)")
            for peer in peers:
                print("    %s: tamoz / lhasa t = %.3f (for comparison)" % (archive, median(ours[0]) / median(peer)))
    else:
        print("    -lh1- skipped: java, javac or the jlha library (jlha-utils) is missing")
    for method in V_METHODS:
        base = median(results["tamoz " + verify_name("V1-64KB", method)])
        per_byte = [(median(results["tamoz " + verify_name(name, method)]) - base) / (size - 65536)
                    for name, size in V_SIZES[1::-1]]
        verdicts.growth("(V) growth", "tamoz on V1 -lh%s-: per output byte, (t(N) - t(64 KiB)) / (N - 64 KiB)," % method,
                        (8_000_000, 80_000_000), per_byte, 1e9, "ns")
    return results


def case_free(verdicts, out_file, banner):
    print("(V4) blocks whose commands take no bits, tamoz /V: Z1, about 1 GiB of zeros in 481 bytes of -lh5-, against")
    print("    lhasa t and 7zz t (bsdtar -xOf takes no literal table of one symbol); Z2, the slowest file of 1 MiB")
    print("    found (-lhx-, 1.4 TB of runs), alone: the peers would take hours")
    where = make_free_inputs()
    zeros, worst = "Z1-lh5.lzh", "Z2-lhx.lzh"
    ours, peers = verify_row(banner, where, zeros, "ZEROS.DAT", lambda p: not p[0].startswith("bsdtar"))
    c = measure(ours + peers + [Command("tamoz " + worst, TAMOZ + ["/V", worst], where,
                                        exact(banner + file_line(worst.encode()) + closing(0, 1)))],
                ROUNDS_FREE, out_file)
    print("    " + ", ".join("%s %.1f ms" % (k.label, median(k) * 1e3) for k in ours + peers))
    if peers:
        fastest = min(peers, key=median)
        verdicts.target("(V4) Z1", "Z1: tamoz / fastest peer (%s)" % fastest.label.rsplit(" ", 1)[0],
                        median(ours[0]) / median(fastest), 0.01, "%.4f")
    print("    Z2: tamoz %.0f ms (for comparison: no file of a megabyte takes more than seconds)"
          % (median(c["tamoz " + worst]) * 1e3))
    verdicts.target("(V4) memory", "peak memory of tamoz on Z2, MiB", c["tamoz " + worst].rss / MIB, 4.0, "%.2f")
    return c


def case_methods(verdicts, out_file, banner):
    print("(M) LHarc's experimental methods checked: tamoz /V (and bench_decode) on 8 MB of text (M1) and of mixed")
    print("    binary (M2); -lh3- against the jlha library's decoder, the one program here that reads it (a Java")
    print("    process, as a user would run it); -lh2-, which no program here reads, against lhasa t on the same")
    print("    data in -lh1-, its adaptive Huffman method of the same design")
    where = make_method_inputs()
    if not where:
        print("    skipped: java, javac or the jlha library (jlha-utils) is missing")
        return None
    results = {}
    for name in ("M1", "M2"):
        size = os.path.getsize(os.path.join(where, name + ".lh3"))
        commands, pairs = [], []
        for method, peer in (("lh2", ("lhasa t %s-lh1.lzh" % name, ["lhasa", "t", "%s-lh1.lzh" % name],
                                      contains(b"\t- Tested", b"error"))),
                             ("lh3", ("jlha library %s.lh3" % name,
                                      java(where, "decode", "-lh3-", name + ".lh3", str(M_SIZE), "-"),
                                      contains(b"best ns")))):
            archive = "%s-%s.lzh" % (name, method)
            ours = [Command("tamoz " + archive, TAMOZ + ["/V", archive], where,
                            exact(banner + file_line(archive.encode()) + closing(0, 1))),
                    Command("decoder " + archive, [bench_decode, archive], where, exact(b"%s.dat: ok\n" % name.encode()))]
            if peer[1][0] != "lhasa" or shutil.which("lhasa"):
                ours.append(Command(peer[0], peer[1], where, peer[2]))
            commands += ours
            pairs.append((archive, ours))
        results.update(measure(commands, ROUNDS_METHODS, out_file))
        for archive, ours in pairs:
            print("    %s: " % archive + ", ".join("%s %.0f MB/s" % (c.label.rsplit(" ", 1)[0], M_SIZE / 1e6 / median(c))
                                                   for c in ours))
            if len(ours) > 2:
                verdicts.target("(M) %s" % archive, "%s: tamoz / %s" % (archive, ours[2].label.rsplit(" ", 1)[0]),
                                median(ours[0]) / median(ours[2]), 0.3)
                print("    %s: decoder / %s = %.3f (for comparison)" % (
                    archive, ours[2].label.rsplit(" ", 1)[0], median(ours[1]) / median(ours[2])))
        # The jlha library's decoding alone, in a process that has run it four times before.
        out = subprocess.run(java(where, "decode", "-lh3-", name + ".lh3", str(M_SIZE), "-", "5"), cwd=where,
                             capture_output=True, text=True).stdout.split()
        if len(out) == 3:
            alone = int(out[2]) / 1e9
            print("    %s-lh3.lzh: decoder / the jlha library's decoding alone, its fifth in one process = %.3f"
                  " (for comparison)" % (name, median(results["decoder %s-lh3.lzh" % name]) / alone))
    return results


def case_salvage(verdicts, out_file, banner):
    print("(R) /R against /V, alternating in the same rounds, on %d entries of 1 MB of -lh5- and -lh7- data:"
          % (R_FILES * R_TIMES))
    print("    a sound archive, and the same with one byte flipped in its first entry's data (/R then writes")
    print("    the other entries into a new file, removed after each run; /R /N writes none)")
    if not shutil.which("jlha"):
        print("    skipped: jlha is not installed")
        return None
    where = make_salvage_inputs()
    copy = os.path.join(where, "R-damaged.salvaged.lzh")
    kept = R_FILES * R_TIMES - 1

    def take_copy():
        if not os.path.exists(copy):
            return "no %s" % copy
        os.remove(copy)
        return None

    sound_line = exact(banner + file_line(b"R-sound.lzh") + closing(0, 1))
    commands = [Command("/V sound", TAMOZ + ["/V", "R-sound.lzh"], where, sound_line),
                Command("/R sound", TAMOZ + ["/R", "R-sound.lzh"], where, sound_line),
                Command("/V damaged", TAMOZ + ["/V", "R-damaged.lzh"], where, contains(b"1 damaged"), status=2),
                Command("/R damaged", TAMOZ + ["/R", "R-damaged.lzh"], where,
                        contains(b"saved %d entries into R-damaged.salvaged.lzh" % kept), after=take_copy, status=2),
                Command("/R /N damaged", TAMOZ + ["/R", "/N", "R-damaged.lzh"], where,
                        contains(b"would save %d entries into R-damaged.salvaged.lzh" % kept), status=2)]
    if os.path.exists(copy):
        os.remove(copy)
    c = measure(commands, ROUNDS_SALVAGE, out_file)
    size = os.path.getsize(os.path.join(where, "R-sound.lzh"))
    print("    %d MB of data in %d MB: " % (R_FILES * R_TIMES * R_SIZE // 10**6, round(size / 1e6)) +
          ", ".join("%s %.0f ms" % (k.label, median(k) * 1e3) for k in commands))
    for kind in ("sound", "damaged"):
        verdicts.target("(R) %s" % kind, "%s: tamoz /R / tamoz /V" % kind,
                        median(c["/R " + kind]) / median(c["/V " + kind]), 1.2)
    print("    damaged: tamoz /R /N (the checks without the copy) / tamoz /V = %.3f (for comparison)"
          % (median(c["/R /N damaged"]) / median(c["/V damaged"])))
    return c


def case_jobs(verdicts, out_file, banner):
    print("(P) files checked in parallel, --jobs N against one job, alternating in the same rounds; %d processors"
          % len(os.sched_getaffinity(0)))
    processors = len(os.sched_getaffinity(0))
    results = {}
    if "P2" in CASES:
        pass  # P2 alone
    elif not shutil.which("jlha"):
        print("    P1 skipped: jlha is not installed")
    else:
        where = make_jobs_inputs()
        names = [p1_name(i) for i in range(P1_FILES)]
        report = exact(banner + b"".join(file_line(n.encode()) for n in names) + closing(0, P1_FILES))
        print("    (P1) %d archives holding %d MB of -lh5- and -lh7- data, tamoz /V" % (P1_FILES, P1_FILES * P1_SIZE // 10**6))
        counts = ("1", "8", "")  # "": --jobs alone, one for every processor
        commands = [Command("P1 jobs %s" % (n or processors), TAMOZ + ["/V", "--jobs"] + ([n] if n else []) + names,
                            where, report) for n in counts]
        c = measure(commands, ROUNDS_JOBS, out_file)
        results.update(c)
        one = c["P1 jobs 1"]
        for n, limit in ((8, 1 / 6), (processors, 1 / 9)):
            many = c["P1 jobs %d" % n]
            verdicts.target("(P1) %d jobs" % n, "--jobs %d / one job (at least %.0fx faster)" % (n, 1 / limit),
                            median(many) / median(one), round(limit, 3))
            verdicts.target("(P1) memory %d jobs" % n, "peak memory with %d jobs / (2 MiB + %d x one job's %.2f MiB)"
                            % (n, n, one.rss / MIB), many.rss / (2 * MIB + n * one.rss), 1.0)
    dust = Dust(B_SIZES[0])
    names = [file_name(i) for i in range(B_SIZES[0])]
    report, cuts = files_report(banner, B_SIZES[0])
    print("    (P2) the %s small files of (B), without /V" % "{:,}".format(B_SIZES[0]))
    commands = [Command("P2 " + label, TAMOZ + extra + names, dust.where, exact(report), dust.restore, dust.check)
                for label, extra in (("one job", []), ("jobs 1", ["--jobs", "1"]), ("jobs 4", ["--jobs", "4"]))]
    c = measure(commands, ROUNDS_JOBS_FILES, out_file)
    results.update(c)
    dust.restore()
    one = c["P2 one job"]
    verdicts.target("(P2) 4 jobs", "--jobs 4 / one job (at least 2x faster)", median(c["P2 jobs 4"]) / median(one), 0.5)
    verdicts.target("(P2) 1 job", "--jobs 1 / one job (the same code: never slower)", median(c["P2 jobs 1"]) / median(one),
                    1.03)
    return results
def case_verify_many(verdicts, out_file, banner):
    print("(V3) %s small archives of -lh0-, -lh5-, -lh6- and -lh7- at levels 0 to 2: tamoz /V /S against the"
          % "{:,}".format(V3_FILES))
    print("    peers over the same files: 7zz t of them all at once, lhasa t and bsdtar -xOf once per file")
    if not shutil.which("jlha"):
        print("    skipped: jlha is not installed")
        return None
    where = make_v3_inputs()
    names = sorted(n for n in os.listdir(where) if n.endswith(".LZH"))
    want = banner + b"".join(file_line(b"V3/" + n.encode()) for n in names) + closing(0, len(names))
    loop = 'for f in V3/*.LZH; do %s || exit 1; done'
    commands = [Command("tamoz", TAMOZ + ["/V", "/S", "V3"], cache, exact(want))]
    if shutil.which("7zz"):
        commands.append(Command("7zz t", ["7zz", "t", "-an", "-air!V3/*.LZH"], cache,
                                contains(b"OK archives: %d" % len(names))))
    if shutil.which("lhasa"):
        commands.append(Command("lhasa t", ["sh", "-c", loop % 'lhasa t "$f" >/dev/null'], cache, exact(b"")))
    if shutil.which("bsdtar"):
        commands.append(Command("bsdtar -xOf", ["sh", "-c", loop % 'bsdtar -xOf "$f" >/dev/null'], cache, exact(b"")))
    c = measure(commands, ROUNDS_V3, out_file)
    peers = commands[1:]
    print("    " + ", ".join("%s %.0f ms" % (k.label, median(k) * 1e3) for k in commands))
    if peers:
        fastest = min(peers, key=median)
        verdicts.target("(V3)", "tamoz / fastest peer (%s)" % fastest.label, median(c["tamoz"]) / median(fastest), 0.5)
    huge = make_huge_stored()
    m = measure([Command("tamoz huge", TAMOZ + ["/V", os.path.basename(huge)], cache,
                         exact(banner + file_line(os.path.basename(huge).encode()) + closing(0, 1)))], 1, out_file)
    verdicts.target("(V) memory huge", "peak memory of tamoz /V on an -lh0- entry of %d GiB, MiB" % (HUGE_STORED >> 30),
                    m["tamoz huge"].rss / MIB, 4.0, "%.2f")
    return c


def case_archivers(verdicts, out_file, banner):
    print("(L) LArc's and PMarc's decoders (bench_decode, the decoders alone through the file layer)")
    print("    against lhasa t on the same archives: each sample's entry repeated to some 20 MB")
    if not os.path.isdir(CORPUS) or not shutil.which("lhasa"):
        print("    skipped: no shared corpus, or lhasa is not installed")
        return None
    where = make_archiver_inputs()
    commands, judged = [], []
    for method, sample, times in L_SAMPLES:
        name = archiver_name(method, sample)
        with open(os.path.join(CORPUS, sample), "rb") as f:
            data = f.read()
        _, _, original, _ = level0_entry(data)
        entry_name = data[22:22 + data[21]]
        ours = Command("decoder " + name, [bench_decode, name], where, exact(b"%s: ok\n" % entry_name * times))
        theirs = Command("lhasa t " + name, ["lhasa", "t", name], where, contains(b"\t- Tested", b"error"))
        commands += [ours, theirs]
        judged.append((method, name, original * times, ours, theirs))
    c = measure(commands, ROUNDS_ARCHIVERS, out_file)
    for method, name, size, ours, theirs in judged:
        mb = size / 1e6
        print("    %s %s (%d MB): decoder %.0f MB/s, lhasa t %.0f MB/s" % (method, name, round(mb), mb / median(ours),
                                                                       mb / median(theirs)))
        verdicts.target("(L) %s" % name, "%s %s: decoder / lhasa t" % (method, name), median(ours) / median(theirs),
                        0.3)
    return c


def system_calls():
    if not shutil.which("strace"):
        print("system calls: strace is not installed, not counted")
        return
    log = os.path.join(cache, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", log] + TAMOZ + [big_name(A_SIZES[-1])], cwd=cache, env=ENV,
                   stdin=subprocess.DEVNULL, capture_output=True)
    total = [l for l in open(log) if l.strip().endswith("total")]
    if total:
        calls = int(total[0].split()[3])  # % time, seconds, usecs/call, calls, [errors,] total
        print("system calls of tamoz on 200,000 entries: %d, %.4f per header" % (calls, calls / A_SIZES[-1]))


def details(cases):
    print("medians in ms, each with half its interquartile range as a share of it, and the number of runs:")
    for case, c in cases:
        if c:
            print("    %s " % case + ", ".join("%s %.2f ±%.0f%% (%d)" % (k, median(v) * 1e3, spread(v) * 100,
                                                                       len(v.times)) for k, v in c.items()))


def main():
    for tool in (tamoz, spawn, floor_read, floor_files, floor_blocks, floor_tree, bench_decode, make_lh2):
        if not os.path.exists(tool):
            sys.exit("build first: cmake -S . -B build && cmake --build build -j4 (missing %s)" % tool)
    began = time.monotonic()
    print("machine: " + machine())
    make_inputs()
    out_dir = tempfile.mkdtemp(prefix="tamoz-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    out_file = os.path.join(out_dir, "out")
    verdicts = Verdicts()
    try:
        # The banner is what tamoz prints before its closing line when it is given no file.
        subprocess.run([spawn, "-o", out_file] + TAMOZ, env=ENV, check=True, capture_output=True)
        with open(out_file, "rb") as f:
            empty = f.read()
        if not (empty.startswith(b"\nadjust LHa filesize <<< Tamoz >>>") and empty.endswith(closing(0, 0))):
            raise WrongRun("tamoz without a file gave a wrong report: %r" % empty[:200])
        banner = empty[:-len(closing(0, 0))]
        print("tamoz: " + banner.decode("latin-1").strip())
        print("every run's report is compared byte for byte with the one it must give; ratios are of medians")
        a = case_big(verdicts, out_file, banner) if "A" in CASES else None
        b = case_files(verdicts, out_file, banner) if "B" in CASES else None
        c = case_sparse(verdicts, out_file, banner) if "C" in CASES else None
        s = case_tree(verdicts, out_file, banner) if "S" in CASES else None
        verify = case_verify(verdicts, out_file, banner) if "V" in CASES else None
        free = case_free(verdicts, out_file, banner) if "V4" in CASES else None
        jobs = case_jobs(verdicts, out_file, banner) if "P" in CASES or "P2" in CASES else None
        many = case_verify_many(verdicts, out_file, banner) if "V3" in CASES else None
        methods = case_methods(verdicts, out_file, banner) if "M" in CASES else None
        salvage = case_salvage(verdicts, out_file, banner) if "R" in CASES else None
        archivers = case_archivers(verdicts, out_file, banner) if "L" in CASES else None
        if a and b:
            print("growth: per header = (t(N entries) - t(1 entry)) / (N - 1), per file = (t(N files) - t(no file)) / N,")
            print("    each t the median of its runs in the same rounds, so that the start of the program is taken out")
            verdicts.growth("(A) growth", "tamoz: per header", A_SIZES[1:], per_item(a, "tamoz", A_SIZES[1:], 1, 1),
                            1e9, "ns")
            verdicts.growth("(B) growth", "tamoz: per file", B_SIZES, per_item(b, "tamoz", B_SIZES, 0, 0), 1e6, "us")
            verdicts.growth("(B) growth", "floor: per file", B_SIZES, per_item(b, "floor", B_SIZES, 0, 0), 1e6, "us",
                            judged=False)
            print("peak memory of tamoz, MiB: " + ", ".join(
                "%s entries %.2f" % (k.split()[1], v.rss / MIB) for k, v in a.items() if k.startswith("tamoz")) + ", " +
                ", ".join("%s files %.2f" % (k.split()[1], v.rss / MIB) for k, v in b.items() if k.startswith("tamoz")))
        if a:
            system_calls()
        details((("(A)", a), ("(B)", b), ("(C)", c), ("(S)", s), ("(V)", verify), ("(V4)", free), ("(V3)", many),
                 ("(M)", methods), ("(R)", salvage), ("(P)", jobs), ("(L)", archivers)))
    except WrongRun as fault:
        print("WRONG RUN: %s" % fault)
        return 1
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    print("whole run: %.0f s, load %.2f at the end" % (time.monotonic() - began, os.getloadavg()[0]))
    if verdicts.missed:
        print("MISSED: " + ", ".join(verdicts.missed))
        return 1
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
