#!/usr/bin/env python3
"""Damage campaign: makes thousands of damaged copies of real archives, runs
tamoz on each (a plain run, /V, and /R, each on a copy of its own), and counts
what must never happen:

  cut       bytes of readable entries, or of foreign data appended, cut off
            by the plain run or by /V
  missing   entries that can be read whole from the damaged file (the bytes
            of a sound entry, unchanged, at any offset) that /R's copy does
            not hold
  refused   copies that lhasa, 7-Zip or bsdtar refuses
  changed   originals that /R changed (the file salvaged: its bytes or time)

    scripts/damage-campaign.py build/tamoz [--per-class N] [--seed S] [--jobs J]

The sources are the archives of ../shared/corpus that tamoz walks sound and
that every peer tests sound, and jlha's archives of every method and level
(made here when jlha is installed). Needs lhasa, 7zz and bsdtar; prints one
table row per damage class, then the totals, and exits 1 when any count is
not 0. A short run (--per-class 20) is the slice that CI runs.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "shared", "corpus")


def run(args, cwd=None, env=None, timeout=300):
    return subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


# ---- The sources and their entries ----

def entries_of(data):
    """The entries of a sound archive at the start of data, as (start, end,
    header_end, name) found by a plain walk of levels 0, 1 and 2."""
    out, p = [], 0
    while p < len(data) and data[p] != 0:
        level = data[p + 20]
        if level == 2:
            total = struct.unpack_from("<H", data, p)[0]
            packed = struct.unpack_from("<I", data, p + 7)[0]
            name, at = b"", p + 24
            while at + 2 <= p + total:
                size = struct.unpack_from("<H", data, at)[0]
                if size == 0:
                    break
                if data[at + 2] == 1:
                    name = data[at + 3:at + size]
                at += size
            out.append((p, p + total + packed, p + total, name))
            p += total + packed
        else:
            h = data[p]
            packed = struct.unpack_from("<I", data, p + 7)[0]
            n = data[p + 21]
            name = data[p + 22:p + 22 + n]
            head_end = p + h + 2
            if level == 1:  # the extended headers count in the compressed size
                at = p + h
                while True:
                    size = struct.unpack_from("<H", data, at)[0]
                    if size == 0:
                        break
                    at += size
                head_end = at + 2
            out.append((p, p + h + 2 + packed, head_end, name))
            p += h + 2 + packed
    return out, p + 1


# The peers as a user runs them, in a UTF-8 locale (the C locale shows no name
# beyond ASCII, and bsdtar refuses it).
PEER_ENV = dict(os.environ, LC_ALL="C.UTF-8")


def peers_refuse(path):
    refused = []
    r = run(["lhasa", "t", path], env=PEER_ENV)
    if r.returncode != 0 or b"Error" in r.stderr:
        refused.append("lhasa")
    r = run(["7zz", "t", path], env=PEER_ENV)
    if b"Everything is Ok" not in r.stdout:
        refused.append("7zz")
    r = run(["bsdtar", "-tf", path], env=PEER_ENV)
    if r.returncode != 0:
        refused.append("bsdtar")
    return refused


def make_sources(tamoz, work):
    sources = []
    candidates = []
    for root, _, files in os.walk(os.path.join(CORPUS, "lhasa", "archives")):
        for f in sorted(files):
            if f.lower().endswith((".lzh", ".lha")):
                candidates.append(os.path.join(root, f))
    if shutil.which("jlha"):
        jdir = os.path.join(work, "jlha")
        os.makedirs(jdir)
        rnd = random.Random(7)
        files = {
            "README.TXT": "".join("the quick brown fox jumps over the lazy dog "[(i * 7 + i // 13) % 44] for i in range(6000)).encode(),
            "GAME.EXE": bytes(rnd.getrandbits(5) for _ in range(7000)),
            "NOISE.BIN": bytes(rnd.getrandbits(8) for _ in range(3000)),
            "EMPTY.DAT": b"",
            "TUNE.MID": b"tune" * 1250,
            "SEQ.TXT": "".join("%d\n" % i for i in range(1, 3000)).encode(),
        }
        for name, data in files.items():
            with open(os.path.join(jdir, name), "wb") as out:
                out.write(data)
        for level in "012":
            for method in ("o5", "o6", "o7", "z"):
                arc = os.path.join(jdir, "jlha-%s%s.lzh" % (level, method))
                run(["jlha", "a%s%sq" % (level, method), arc] + sorted(files), cwd=jdir, env=dict(os.environ, TZ="UTC"))
                candidates.append(arc)
    for path in candidates:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < 30 or len(data) > 2_000_000:
            continue
        r = run([tamoz, "--json", "/N", "/V", "/X", path])
        try:
            facts = json.loads(r.stdout.decode().splitlines()[0])
        except (ValueError, IndexError):
            continue
        if facts.get("found") != "plain" or facts.get("status") != "ok" or facts.get("check") != "ok" \
                or facts.get("dust") != 0 or facts.get("end_marker") is not True or facts.get("damaged_entries"):
            continue
        if peers_refuse(path):
            continue
        try:
            entries, end = entries_of(data)
        except (struct.error, IndexError):
            continue
        if not entries or end != len(data):
            continue
        sources.append((os.path.relpath(path, CORPUS) if path.startswith(CORPUS) else os.path.basename(path), data, entries))
    return sources


# ---- Appended data of many kinds ----

def make_tails(work):
    """Foreign data (never dust) and dust (cut), as real tools write them."""
    tdir = os.path.join(work, "tails")
    os.makedirs(tdir)
    note = os.path.join(tdir, "NOTE.TXT")
    with open(note, "wb") as f:
        f.write(b"A note on the game, and a FILE_ID.DIZ.\r\n" * 3)
    foreign = {}
    for name, args in [("tar", ["-cf"]), ("tgz", ["-czf"]), ("tbz", ["-cjf"]), ("txz", ["-cJf"]), ("tzst", ["--zstd", "-cf"]),
                       ("zip", ["--format", "zip", "-cf"]), ("7z", ["--format", "7zip", "-cf"]), ("tlz4", ["--lz4", "-cf"]),
                       ("tlz", ["--lzip", "-cf"]), ("tzo", ["--lzop", "-cf"]), ("tZ", ["-Zcf"]), ("tlzma", ["--lzma", "-cf"]),
                       ("a", ["--format", "ar", "-cf"]), ("cpio", ["--format", "newc", "-cf"]), ("odc", ["--format", "cpio", "-cf"]),
                       ("bin", ["--format", "bin", "-cf"])]:
        out = os.path.join(tdir, "note." + name)
        if run(["bsdtar"] + args + [out, "NOTE.TXT"], cwd=tdir).returncode == 0:
            with open(out, "rb") as f:
                foreign[name] = f.read()
    for tool, ext in [("lz4", "lz4"), ("lzip", "lz"), ("lzop", "lzo"), ("xz", "xz"), ("lzma", "lzma"), ("bzip2", "bz2"), ("gzip", "gz")]:
        if shutil.which(tool):
            r = run([tool, "-c", note])
            if r.returncode == 0 and r.stdout:
                foreign["raw-" + ext] = r.stdout
    rnd = random.Random(11)
    dust = {
        "text": b"Downloaded from the Hacker's Haven BBS, 2400 baud, 24h a day.\r\n\x1a",
        "padding": b"\x1a" * 77,
        "zeros": b"\0" * 300,
        "random": bytes(rnd.getrandbits(8) for _ in range(700)),
        "sauce": b"\x1aSAUCE00" + b"A game".ljust(35) + b" " * 40 + b"19960512" + b"\x40\x1f\0\0\x01\x01\x50\0\x19\0" + b"\0" * 29,
    }
    return foreign, dust


# ---- The damage ----

def fix_level01(b, p):
    h = b[p]
    b[p + 1] = sum(b[p + 2:p + 2 + h]) & 0xFF


def fix_level2_crc(b, p):
    total = struct.unpack_from("<H", b, p)[0]
    at = p + 24
    while at + 3 <= p + total:
        size = struct.unpack_from("<H", b, at)[0]
        if size < 3:
            return
        if b[at + 2] == 0 and size >= 5:
            b[at + 3] = b[at + 4] = 0
            crc = 0
            for x in b[p:p + total]:
                crc ^= x
                for _ in range(8):
                    crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
            struct.pack_into("<H", b, at + 3, crc)
            return
        at += size


def damage(cls, src, others, foreign, dust, rnd):
    """A damaged copy of the source of this class: (bytes, what, appended foreign data or None)."""
    name, data, entries = src
    b = bytearray(data)
    n = len(b)
    e = rnd.choice(entries)
    if cls == "truncated":
        return bytes(b[:rnd.randrange(1, n)]), None
    if cls == "header-bit":
        at = rnd.randrange(e[0], e[2])
        b[at] ^= 1 << rnd.randrange(8)
        return bytes(b), None
    if cls == "data-bit":
        if e[1] <= e[2]:
            return None
        at = rnd.randrange(e[2], e[1])
        b[at] ^= 1 << rnd.randrange(8)
        return bytes(b), None
    if cls == "zeros":
        at, k = rnd.randrange(n), rnd.randrange(1, 65)
        b[at:at + k] = b"\0" * len(b[at:at + k])
        return bytes(b), None
    if cls == "random-run":
        at, k = rnd.randrange(n), rnd.randrange(1, 65)
        b[at:at + k] = bytes(rnd.getrandbits(8) for _ in range(len(b[at:at + k])))
        return bytes(b), None
    if cls == "duplicated":
        a = rnd.randrange(n)
        z = min(n, a + rnd.randrange(1, 400))
        return bytes(b[:z] + b[a:z] + b[z:]), None
    if cls == "joined":
        other = rnd.choice(others)[1]
        between = rnd.choice([b"", b"\0" * 5, b"\x1a" * 3, b"garbage between archives\r\n"])
        return bytes(b + between + other), None
    if cls == "appended":
        kind = rnd.choice(sorted(foreign) + sorted(dust))
        tail = foreign.get(kind) or dust[kind]
        return bytes(b + tail), (n, kind) if kind in foreign else None
    if cls == "size-changed":
        p = e[0]
        packed = struct.unpack_from("<I", b, p + 7)[0]
        by = rnd.choice([1, 2, 3, 8, 16, -1, -2, -8])
        if packed + by < 0:
            return None
        struct.pack_into("<I", b, p + 7, packed + by)
        if b[p + 20] < 2:
            fix_level01(b, p)
        else:
            fix_level2_crc(b, p)
        return bytes(b), None
    if cls == "level-byte":
        p = e[0]
        b[p + 20] = rnd.randrange(3, 256)
        if b[p + 20] != 2 and data[p + 20] < 2:
            fix_level01(b, p)
        return bytes(b), None
    if cls == "inserted":
        at = rnd.choice([x[1] for x in entries[:-1]] or [entries[0][0]])
        junk = rnd.choice([b"garbage!", b"\0garbag!", bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 200)))])
        return bytes(b[:at] + junk + b[at:]), None
    if cls == "start":
        junk = bytes(rnd.getrandbits(8) for _ in range(40))
        return bytes(b[:2] + junk + b[2:]), None
    raise ValueError(cls)


CLASSES = ["truncated", "header-bit", "data-bit", "zeros", "random-run", "duplicated", "joined", "appended",
           "size-changed", "level-byte", "inserted", "start"]


def intact(damaged, sources_entries):
    """The entries readable whole from the damaged file: the bytes of a sound
    entry of the sources, unchanged, at any offset (empty data aside)."""
    found = []
    for data, entries in sources_entries:
        for (s, e, h, name) in entries:
            whole = data[s:e]
            at = damaged.find(whole)
            if at >= 0:
                found.append((at, at + len(whole), whole, data[h:e], name))
    return found


def in_copy(copy, entry):
    _, _, whole, payload, name = entry
    if whole in copy:
        return True
    return (not payload or payload in copy) and name in copy


# ---- One batch: every file of it under the three runs ----

def run_batch(tamoz, batch, work, index, keep=None):
    base = os.path.join(work, "batch%d" % index)
    dirs = {k: os.path.join(base, k) for k in ("plain", "verify", "salvage")}
    for d in dirs.values():
        os.makedirs(d)
    names = []
    for k, (cls, what, data, appended, sources_entries) in enumerate(batch):
        fname = "d%d.lzh" % k
        names.append(fname)
        for d in dirs.values():
            with open(os.path.join(d, fname), "wb") as f:
                f.write(data)
            os.utime(os.path.join(d, fname), (946684800, 946684800))
    env = dict(os.environ, TZ="UTC0", LC_ALL="C")
    outs = {}
    for k, opts in (("plain", []), ("verify", ["/V"]), ("salvage", ["/R"])):
        r = run([tamoz, "--json", "/P-", "/X"] + opts + names, cwd=dirs[k], env=env, timeout=1200)
        lines = [json.loads(x) for x in r.stdout.decode("utf-8", "replace").splitlines() if x.startswith("{\"file\"")]
        outs[k] = {x["file"]: x for x in lines}
    results = []
    for k, (cls, what, data, appended, sources_entries) in enumerate(batch):
        fname = names[k]
        readable = intact(data, sources_entries)
        bad = {"cut": 0, "missing": 0, "refused": 0, "changed": 0}
        notes = []
        for run_kind in ("plain", "verify"):
            with open(os.path.join(dirs[run_kind], fname), "rb") as f:
                after = f.read()
            if len(after) < len(data):
                lost = [x for x in readable if x[1] > len(after)]
                foreign_cut = appended is not None and len(after) < len(data)
                if lost or foreign_cut:
                    bad["cut"] += 1
                    notes.append("%s cut to %d of %d (%s)" % (run_kind, len(after), len(data),
                                                               "foreign " + appended[1] if foreign_cut else "entries"))
        facts = outs["salvage"].get(fname, {})
        salvage = facts.get("salvage")
        path = os.path.join(dirs["salvage"], fname)
        with open(path, "rb") as f:
            after = f.read()
        if salvage is not None:
            if after != data or os.stat(path).st_mtime != 946684800:
                bad["changed"] += 1
                notes.append("original changed")
            copy_name = salvage.get("file")
            copy = b""
            if copy_name and os.path.exists(os.path.join(dirs["salvage"], copy_name)):
                with open(os.path.join(dirs["salvage"], copy_name), "rb") as f:
                    copy = f.read()
                refused = peers_refuse(os.path.join(dirs["salvage"], copy_name))
                if refused:
                    bad["refused"] += 1
                    notes.append("copy refused by " + ",".join(refused))
            missing = [x for x in readable if not in_copy(copy, x)]
            if missing:
                bad["missing"] += 1
                notes.append("missing %s" % [x[4].decode("latin-1") for x in missing])
        else:  # no salvage: the walk ended well, and the run did as the plain one
            if len(after) < len(data) and ([x for x in readable if x[1] > len(after)] or appended is not None):
                bad["cut"] += 1
                notes.append("/R cut")
        results.append((cls, what, bad, notes))
        if notes and keep:
            kept = os.path.join(keep, "%s-%d-%d" % (cls, index, k))
            os.makedirs(kept, exist_ok=True)
            with open(os.path.join(kept, "damaged.lzh"), "wb") as f:
                f.write(data)
            if salvage and salvage.get("file") and os.path.exists(os.path.join(dirs["salvage"], salvage["file"])):
                shutil.copy(os.path.join(dirs["salvage"], salvage["file"]), os.path.join(kept, "copy.lzh"))
            with open(os.path.join(kept, "notes.txt"), "w") as f:
                f.write(what + "\n" + "\n".join(notes) + "\n")
    shutil.rmtree(base, ignore_errors=True)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tamoz")
    ap.add_argument("--per-class", type=int, default=1700)
    ap.add_argument("--seed", type=int, default=29)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--batch", type=int, default=100)
    ap.add_argument("--keep", help="a directory where the files of every failure are kept")
    args = ap.parse_args()
    for tool in ("lhasa", "7zz", "bsdtar"):
        if not shutil.which(tool):
            print("damage-campaign: %s is not installed" % tool, file=sys.stderr)
            return 2
    tamoz = os.path.abspath(args.tamoz)
    work = tempfile.mkdtemp(prefix="tamoz-campaign-")
    try:
        sources = make_sources(tamoz, work)
        if len(sources) < 2:
            print("damage-campaign: fewer than two sound sources (is ../shared/corpus there?)", file=sys.stderr)
            return 2
        foreign, dust = make_tails(work)
        rnd = random.Random(args.seed)
        cases = []
        for cls in CLASSES:
            made = 0
            while made < args.per_class:
                src = rnd.choice(sources)
                others = [s for s in sources if s is not src]
                d = damage(cls, src, others, foreign, dust, rnd)
                if d is None:
                    continue
                data, appended = d
                # Entries readable whole may come from any source (a joined archive's).
                entries_from = [(s[1], s[2]) for s in sources]
                cases.append((cls, src[0], data, appended, entries_from))
                made += 1
        batches = [cases[i:i + args.batch] for i in range(0, len(cases), args.batch)]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = [r for rs in pool.map(lambda ib: run_batch(tamoz, ib[1], work, ib[0], args.keep), enumerate(batches)) for r in rs]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d sources, %d damaged files" % (len(sources), len(results)))
    print("%-14s %7s %5s %8s %8s %8s" % ("class", "files", "cut", "missing", "refused", "changed"))
    totals = {"cut": 0, "missing": 0, "refused": 0, "changed": 0}
    for cls in CLASSES:
        rows = [r for r in results if r[0] == cls]
        sums = {k: sum(r[2][k] for r in rows) for k in totals}
        for k in totals:
            totals[k] += sums[k]
        print("%-14s %7d %5d %8d %8d %8d" % (cls, len(rows), sums["cut"], sums["missing"], sums["refused"], sums["changed"]))
    print("%-14s %7d %5d %8d %8d %8d" % ("all", len(results), totals["cut"], totals["missing"], totals["refused"], totals["changed"]))
    failures = [r for r in results if r[3]]
    for cls, what, bad, notes in failures[:40]:
        print("  %s %s: %s" % (cls, what, "; ".join(notes)))
    return 1 if any(totals.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
