#!/bin/sh
# Makes the LArc archives in this folder, once; they are committed, so the
# tests need neither Java nor jlha. Each holds one file three times, as
# LArc's methods store it: -lz4- (the bytes as they are), then -lzs- and
# -lz5- as the jlha library (Debian's jlha-utils) writes them, through its
# encoders; the jlha command itself offers neither method. The files are
# cases that no sample archive has: a file of 1 and of 2 bytes, long runs
# (copies that overlap what they make, of the longest length), every byte
# value, text that wraps both rings many times, and skewed binary data.
# Run from anywhere.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > Encode.java <<'JAVA'
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Properties;
import jp.gr.java_conf.dangan.util.lha.CompressMethod;

// Encode METHOD IN OUT: the compressed stream of IN, nothing around it.
public class Encode {
    public static void main(String[] args) throws Exception {
        byte[] in = Files.readAllBytes(Paths.get(args[1]));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        OutputStream encoder = CompressMethod.connectEncoder(out, args[0], new Properties());
        encoder.write(in);
        encoder.close();
        Files.write(Paths.get(args[2]), out.toByteArray());
    }
}
JAVA
jar=/usr/share/java/jlha.jar
javac -cp "$jar" Encode.java
python3 - <<'PY'
import random
r = random.Random(30)
words = [b"the ", b"archive ", b"of ", b"floppy ", b"disk ", b"and ", b"a ", b"header ", b"LArc ", b"1989, "]
text = b""
while len(text) < 9000:
    text += r.choice(words) + (b"\r\n" if r.random() < 0.1 else b"")
skewed = bytes(min(r.getrandbits(8), r.getrandbits(8), r.getrandbits(8)) for _ in range(6000))
files = {
    "ONE.TXT": b"x",
    "TWO.TXT": b"zz",
    "RUNS.TXT": b"a" * 3000 + b"b" * 40 + b"ab" * 100 + b" " * 300 + b"\0" * 50,
    "BYTES.BIN": bytes(range(256)) * 2 + bytes(range(255, -1, -1)),
    "TEXT.TXT": text,
    "SKEWED.BIN": skewed,
}
for name, data in files.items():
    open(name, "wb").write(data)
open("names", "w").write("\n".join(files) + "\n")
PY
while read -r name; do
  for m in lzs lz5; do
    java -cp "$jar:." Encode "-$m-" "$name" "$name.$m"
  done
done < names
python3 - "$here" <<'PY'
import struct, sys
def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
def level0(name, method, data, original):
    name = name.encode()
    stamp = 0x13A94C21  # 1989-05-09 09:33:02, as DOS keeps it
    h = (method + struct.pack("<IIIBB", len(data), len(original), stamp, 0x20, 0) + bytes([len(name)]) + name +
         struct.pack("<H", crc16(original)))
    return bytes([len(h), sum(h) & 0xFF]) + h + data
for name in open("names").read().split():
    original = open(name, "rb").read()
    archive = level0(name, b"-lz4-", original, original)
    for m in ("lzs", "lz5"):
        archive += level0(name, b"-%s-" % m.encode(), open(name + "." + m, "rb").read(), original)
    base = name.split(".")[0].lower()
    open("%s/jlha-%s.lzs" % (sys.argv[1], base), "wb").write(archive + b"\0")
PY
