#!/usr/bin/env python3
"""Speed and memory of tamoz at scale, measured side by side with peer tools.

Usage: bench/bench.py [BUILD_DIR]   (default: build)

Makes its inputs once in bench/cache, then runs the commands of each case in
turn, several rounds after a warm-up, and compares medians. Prints ratios,
never a time as a verdict, and exits 1 when a target is missed.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
cache = os.path.join(top, "bench", "cache")
tamoz = os.path.join(build, "tamoz")
spawn = os.path.join(build, "bench", "bench_spawn")
floor = os.path.join(build, "bench", "bench_floor")
ROUNDS = 7


def level0(name, data_size, data=b""):
    body = b"-lh0-" + struct.pack("<IIIBB", data_size, data_size, 0x2C3A1234, 0x20, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", 0x1234)
    return bytes([len(body), sum(body) & 255]) + body + data


def level1(name, data):
    body = b"-lh5-" + struct.pack("<IIIBB", len(data) + 5, len(data), 0x2C3A1234, 0x20, 1)
    body += bytes([len(name)]) + name + struct.pack("<H", 0xBEEF) + b"M" + struct.pack("<H", 5)
    return bytes([len(body), sum(body) & 255]) + body + b"\x40xy\x00\x00" + data


def level2(name, data):
    ext = b"\x01" + name + b"\x00\x00"
    head = b"-lh6-" + struct.pack("<IIIBBH", len(data), len(data), 1000000000, 0x20, 2, 0xCAFE) + b"U"
    head += struct.pack("<H", len(ext))
    return struct.pack("<H", 2 + len(head) + len(ext)) + head + ext + data


def make_inputs():
    os.makedirs(cache, exist_ok=True)
    a = os.path.join(cache, "A.lzh")
    if not os.path.exists(a):
        with open(a + ".new", "wb") as f:
            for i in range(200000):
                f.write(level0(b"F%06d.DAT" % i, 16, bytes([i & 255]) * 16))
            f.write(b"\0")
        os.rename(a + ".new", a)
    b_dir = os.path.join(cache, "B")
    if not os.path.exists(os.path.join(b_dir, "done")):
        shutil.rmtree(b_dir, ignore_errors=True)
        os.makedirs(b_dir)
        for i in range(5000):
            make = (level0, level1, level2)[i % 3]
            entries = b"".join(
                (make(b"E%d.TXT" % k, 20 + i % 50, bytes([k]) * (20 + i % 50)) if make is level0 else
                 make(b"E%d.TXT" % k, bytes([k]) * (20 + i % 50))) for k in range(1 + i % 4))
            with open(os.path.join(b_dir, "%04d.lzh" % i), "wb") as f:
                f.write(entries + b"\0")
        open(os.path.join(b_dir, "done"), "w").close()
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
    return a, b_dir


def dusty(b_dir):
    """Files of B that get dust before every run: one in ten, half of them with big dust."""
    out = []
    for i in range(0, 5000, 10):
        out.append((os.path.join(b_dir, "%04d.lzh" % i), b"\x1a" * (1 + i % 900) if i % 20 else b"z" * 1500))
    return out


def restore_dust(files):
    for path, dust in files:
        # Each file is its archive and, after a run that cut it, nothing more.
        with open(path, "rb+") as f:
            data = f.read()
            f.seek(0)
            base = data[:len(data) - len(dust)] if data.endswith(dust) else data
            f.write(base + dust)
            f.truncate()
    os.sync()  # as in a collection at rest: nothing waits in the page cache to be written


def run(command, cwd=None):
    out = subprocess.run([spawn] + command, cwd=cwd, capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), int(out[1])


def measure(commands, before=None, rounds=ROUNDS):
    """Runs each command once as a warm-up, then `rounds` times in turn; returns medians."""
    times = {name: [] for name in commands}
    rss = {name: 0 for name in commands}
    for r in range(rounds + 1):
        for name, (command, cwd) in commands.items():
            if before:
                before()
            seconds, kib = run(command, cwd)
            if r:
                times[name].append(seconds)
                rss[name] = max(rss[name], kib)
    return {name: statistics.median(t) for name, t in times.items()}, rss


def version(package):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout
        return "%s %s" % (package, out) if out else None
    except OSError:
        return None


def main():
    for tool in (tamoz, spawn, floor):
        if not os.path.exists(tool):
            sys.exit("build first: cmake -S . -B build && cmake --build build -j (missing %s)" % tool)
    a, b_dir = make_inputs()
    missed = []
    print("machine: %s, %d cores" % (os.uname().machine, os.cpu_count()))

    # (A) one archive of 200,000 entries against the listing peers.
    peers = {"lhasa l": ["lhasa", "l", a], "bsdtar -tf": ["bsdtar", "-tf", a], "7zz l": ["7zz", "l", a]}
    commands = {"tamoz": ([tamoz, "/P-", "/T-", a], None)}
    for name, command in peers.items():
        if shutil.which(command[0]):
            commands[name] = (command, None)
        else:
            print("(A) %s is not installed: skipped" % name)
    med, rss = measure(commands)
    fastest = min((t, n) for n, t in med.items() if n != "tamoz") if len(med) > 1 else None
    print("(A) 200,000 entries:")
    for name in med:
        if name != "tamoz":
            print("    tamoz / %-11s = %.3f" % (name, med["tamoz"] / med[name]))
    if fastest:
        ratio = med["tamoz"] / fastest[0]
        print("    against the fastest peer (%s): %.3f (target <= 0.5)" % (fastest[1], ratio))
        if ratio > 0.5:
            missed.append("(A)")
    rss_a = rss["tamoz"]

    # (B) 5,000 small archives: one tamoz run against the floor and lhasa once per file.
    names = sorted(n for n in os.listdir(b_dir) if n.endswith(".lzh"))
    dust = dusty(b_dir)
    med, rss = measure({"tamoz": ([tamoz, "/P-", "/T-"] + names, b_dir), "floor": ([floor] + names, b_dir)},
                       before=lambda: restore_dust(dust))
    ratio_b = med["tamoz"] / med["floor"]
    print("(B) 5,000 small archives:")
    print("    tamoz / floor = %.3f (target <= 1.5)" % ratio_b)
    if ratio_b > 1.5:
        missed.append("(B)")
    if shutil.which("lhasa"):
        script = 'for f in "$@"; do lhasa l "$f"; done'
        lhasa, _ = measure({"lhasa": (["sh", "-c", script, "sh"] + names, b_dir)}, rounds=2)
        print("    tamoz / lhasa l per file = %.4f" % (med["tamoz"] / lhasa["lhasa"]))
    rss_b = rss["tamoz"]
    restore_dust(dust)

    # (C) 8 GiB of entry data, sparse, against 8 MiB.
    med, _ = measure({"8GiB": ([tamoz, "/P-", "/T-", os.path.join(cache, "C-8GiB.lzh")], None),
                      "8MiB": ([tamoz, "/P-", "/T-", os.path.join(cache, "C-8MiB.lzh")], None)})
    ratio_c = med["8GiB"] / med["8MiB"]
    print("(C) 2,048 entries holding 8 GiB / holding 8 MiB = %.3f (target <= 1.2)" % ratio_c)
    if ratio_c > 1.2:
        missed.append("(C)")

    # Peak resident memory.
    spread = abs(rss_a - rss_b) / max(rss_a, rss_b)
    print("peak resident memory: (A) %d KiB, (B) %d KiB, apart by %.1f%% (target <= 4096 KiB, within 10%%)"
          % (rss_a, rss_b, spread * 100))
    if max(rss_a, rss_b) > 4096 or spread > 0.10:
        missed.append("memory")

    # System calls per header on (A).
    if shutil.which("strace"):
        out = subprocess.run(["strace", "-c", "-f", "-o", os.path.join(cache, "strace.txt"), tamoz, "/P-", "/T-", a],
                             capture_output=True)
        total = [l for l in open(os.path.join(cache, "strace.txt")) if l.strip().endswith("total")]
        if total:
            calls = int(total[0].split()[3])  # % time, seconds, usecs/call, calls, [errors,] total
            print("system calls: %d for 200,000 headers, %.4f per header" % (calls, calls / 200000))
    else:
        print("strace is not installed: system calls not counted")

    print("peers: " + ", ".join(v for v in map(version, ("lhasa", "libarchive-tools", "7zip")) if v))
    if missed:
        print("MISSED: " + ", ".join(missed))
        return 1
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
