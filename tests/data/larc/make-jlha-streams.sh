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
cat > Archive.java <<'JAVA'
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Properties;
import jp.gr.java_conf.dangan.util.lha.CRC16;
import jp.gr.java_conf.dangan.util.lha.CompressMethod;

// Archive FILE ARCHIVE: a level-0 archive of FILE as -lz4-, -lzs- and -lz5-,
// each entry's data what the jlha library's encoder of its method writes.
public class Archive {
    static void le(ByteArrayOutputStream out, long v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.write((int) (v >> (8 * i)) & 0xFF);
    }

    public static void main(String[] args) throws Exception {
        byte[] data = Files.readAllBytes(Paths.get(args[0]));
        byte[] name = args[0].getBytes(StandardCharsets.US_ASCII);
        CRC16 crc = new CRC16();
        crc.update(data, 0, data.length);
        ByteArrayOutputStream archive = new ByteArrayOutputStream();
        for (String method : new String[] {"-lz4-", "-lzs-", "-lz5-"}) {
            byte[] stream = data;
            if (!method.equals("-lz4-")) {
                ByteArrayOutputStream packed = new ByteArrayOutputStream();
                OutputStream encoder = CompressMethod.connectEncoder(packed, method, new Properties());
                encoder.write(data);
                encoder.close();
                stream = packed.toByteArray();
            }
            ByteArrayOutputStream h = new ByteArrayOutputStream();
            h.write(method.getBytes(StandardCharsets.US_ASCII));
            le(h, stream.length, 4);
            le(h, data.length, 4);
            le(h, 0x13A94C21, 4);  // 1989-05-09 09:33:02, as DOS keeps it
            h.write(0x20);         // the attribute byte
            h.write(0);            // level 0
            h.write(name.length);
            h.write(name);
            le(h, crc.getValue(), 2);
            byte[] header = h.toByteArray();
            int sum = 0;
            for (byte b : header) sum += b & 0xFF;
            archive.write(header.length);
            archive.write(sum & 0xFF);
            archive.write(header);
            archive.write(stream);
        }
        archive.write(0);
        Files.write(Paths.get(args[1]), archive.toByteArray());
    }
}
JAVA
jar=/usr/share/java/jlha.jar
javac -cp "$jar" Archive.java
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
  base=$(echo "${name%.*}" | tr 'A-Z' 'a-z')
  java -cp "$jar:." Archive "$name" "$here/jlha-$base.lzs"
done < names
