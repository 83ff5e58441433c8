// The repair end to end: the walk, the dust, the time stamp and the class move.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "platform/fs.h"
#include "support.h"

namespace {

using fixture::dos;
using fixture::Entry;

const int64_t old_mtime = 946684800;  // 2000-01-01 00:00:00 UTC
const uint32_t entry_stamp = Entry().stamp;

std::string archive() { return fixture::level0(Entry()) + fixture::end_marker(); }

std::string random_bytes(size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen());
    return s;
}

const int64_t any_mtime = -1;  // a failed stamp leaves whatever time the system gives

struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> options;
    std::string report;  // what follows the padded name and the kind mark ":  "
    std::string after;   // the file's bytes afterwards
    int64_t mtime;       // the file's modification time afterwards, or any_mtime
};

void check(const Case &c, const std::string &line_end, int transacted) {
    TempDir dir;
    write_file(dir / "a.lzh", c.bytes);
    set_mtime(dir / "a.lzh", old_mtime);
    std::vector<std::string> args = {"/A"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("a.lzh");
    RunResult r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + c.report + line_end + closing(transacted, 1)) << c.what;
    if (c.mtime == old_mtime && c.after != c.bytes) {  // cut, but no stamp set: the access time is kept too
        EXPECT_EQ(get_atime(dir / "a.lzh"), old_mtime) << c.what;  // looked at before the test reads the file
    }
    EXPECT_EQ(read_file(dir / "a.lzh"), c.after) << c.what;
    if (c.mtime != any_mtime) {
        EXPECT_EQ(get_mtime(dir / "a.lzh"), c.mtime) << c.what;
    }
}

const int64_t entry_time = 1744450382;  // the entry stamp, 2025-04-12 09:33:02, under TZ=UTC0

TEST(Repair, DustIsCutOrReported) {
    std::string a = archive();
    int64_t n = static_cast<int64_t>(a.size());
    std::string second = fixture::level2(Entry()) + fixture::end_marker();
    Entry late;
    late.stamp = dos(2099, 1, 1, 0, 0, 0);
    std::string future = fixture::level0(late) + fixture::end_marker();
    const std::string text = "Packed with PKZIP, Rar! and 7z; BZh91AY, ZOO and MSCF, ustar  are words here; LZIP, "
                             "!<arch>, 070701, HLSQZ, UC2, SIT!, DMS!, PP20, XPKF, HAVE, LZX and **ACE** too.\r\n\x1a";
    // An ANSI artist's record behind a file: its tag, then text and small numbers.
    const std::string sauce = "\x1a" "SAUCE00" + std::string("A game", 6) + std::string(29, ' ') + std::string(20, ' ') +
                              std::string(20, ' ') + "19960512" + std::string("\x40\x1f\0\0\x01\x01\x50\0\x19\0", 10) +
                              std::string(7, '\0') + std::string(22, '\0');
    Case changed[] = {
        {"no dust", a, {}, ":  " + blanks26 + stamp_set(entry_stamp), a, entry_time},
        {"one byte", a + "x", {}, ":  " + cut(n + 1, n) + stamp_set(entry_stamp), a, entry_time},
        {"1023 bytes", a + std::string(1023, 'x'), {}, ":  " + cut(n + 1023, n) + stamp_set(entry_stamp), a, entry_time},
        {"1024 bytes with /I", a + std::string(1024, 'x'), {"/I"}, ":  " + cut(n + 1024, n) + stamp_set(entry_stamp), a, entry_time},
        {"a million with /I", a + std::string(1000000, 'x'), {"/I"},
         ":  " + cut(n + 1000000, n) + stamp_set(entry_stamp), a, entry_time},
        {"XMODEM padding", a + std::string(90, '\x1a'), {}, ":  " + cut(n + 90, n) + stamp_set(entry_stamp), a, entry_time},
        {"random bytes", a + random_bytes(700), {}, ":  " + cut(n + 700, n) + stamp_set(entry_stamp), a, entry_time},
        {"zeros", a + std::string(300, '\0'), {}, ":  " + cut(n + 300, n) + stamp_set(entry_stamp), a, entry_time},
        {"padding behind a MacBinary header", fixture::macbinary() + a + std::string("\x1a\0", 2), {},
         "m  " + cut(n + 130, n + 128) + stamp_set(entry_stamp), fixture::macbinary() + a, entry_time},
        {"a SAUCE record", a + sauce, {}, ":  " + cut(n + static_cast<int64_t>(sauce.size()), n) + stamp_set(entry_stamp),
         a, entry_time},
        {"text naming other archivers", a + text, {}, ":  " + cut(n + static_cast<int64_t>(text.size()), n) + stamp_set(entry_stamp),
         a, entry_time},
        {"future stamp", future, {}, ":  " + blanks26 + "   future timestamp !? ", future, old_mtime},
        {"future stamp and dust", future + "dust", {},
         ":  " + cut(static_cast<int64_t>(future.size()) + 4, static_cast<int64_t>(future.size())) + "   future timestamp !? ",
         future, old_mtime},
        {"future stamp with /T2", future, {"/T2"}, ":  " + blanks26 + stamp_set(dos(2099, 1, 1, 0, 0, 0)), future, 4070908800},
    };
    for (const Case &c : changed) check(c, "\n", 1);
    Case attention[] = {
        {"1024 bytes", a + std::string(1024, 'x'), {}, ":  ish?    1024 Bytes over   " + stamp_set(entry_stamp),
         a + std::string(1024, 'x'), entry_time},
        {"a second archive behind", a + second, {}, ":  lzh?  " + std::string(6 - std::to_string(second.size()).size(), ' ') +
         std::to_string(second.size()) + " Bytes over   " + stamp_set(entry_stamp), a + second, entry_time},
        {"a second archive behind, /I", a + std::string(2000, 'z') + second, {"/I"},
         ":  lzh?    " + std::to_string(2000 + second.size()) + " Bytes over   " + stamp_set(entry_stamp),
         a + std::string(2000, 'z') + second, entry_time},
    };
    for (const Case &c : attention) check(c, "\n", 0);
}

// Behind an archive inside another file (a program, a ZIP, a MacBinary file)
// lies the rest of that file: only padding is cut there. An archive at the
// file's start is cut as before.
TEST(Repair, TailOfAnArchiveInsideAnotherFile) {
    std::string a = archive();
    int64_t n = static_cast<int64_t>(a.size());
    std::string program = "MZ" + std::string(3000, '\x90'), macbinary = fixture::macbinary(),
                code = "\x4e\x75" + std::string(500, 'c');
    std::string local = std::string("PK\3\4", 4) + std::string(26, '\0') + "game.lzh";  // a ZIP's stored member
    std::string central = std::string("PK\1\2", 4) + std::string(42, '\0') + "game.lzh" + std::string("PK\5\6", 4) +
                          std::string(18, '\0');
    std::string second = fixture::level0(Entry()) + fixture::end_marker();
    auto kept = [](const char *mark, const char *word, size_t dust) {
        char field[40];
        snprintf(field, sizeof field, "%s%s  %6zu Bytes over   ", mark, word, dust);
        return std::string(field);
    };
    int64_t at = static_cast<int64_t>(program.size());
    Case cases[] = {
        {"a program's ZIP directory", program + local + a + central, {}, kept("e  ", "arc?", central.size()) + stamp_set(entry_stamp),
         program + local + a + central, entry_time},
        {"program code, with /I", program + a + code, {"/I"}, kept("e  ", "exe?", code.size()) + stamp_set(entry_stamp),
         program + a + code, entry_time},
        {"a resource fork", macbinary + a + code, {}, kept("m  ", "exe?", code.size()) + stamp_set(entry_stamp),
         macbinary + a + code, entry_time},
        {"1024 bytes of code: ish? first", program + a + std::string(1024, 'c'), {},
         kept("e  ", "ish?", 1024) + stamp_set(entry_stamp), program + a + std::string(1024, 'c'), entry_time},
        {"a header: lzh? before exe?", program + a + "code" + second, {},
         kept("e  ", "lzh?", 4 + second.size()) + stamp_set(entry_stamp), program + a + "code" + second, entry_time},
    };
    for (const Case &c : cases) check(c, "\n", 0);
    // Inside a ZIP (no program) the archive is left alone altogether, its time
    // too; named .lzh, the file is taken for that archive with a damaged start,
    // whose first header is broken: left alone all the same.
    check({"a ZIP's stored member", local + a + central, {"/I"}, ":  broken file? (-3)", local + a + central, old_mtime},
          "\n", 0);
    Case cut_off[] = {
        {"XMODEM padding behind a program", program + a + std::string(100, '\x1a'), {},
         "e  " + cut(at + n + 100, at + n) + stamp_set(entry_stamp), program + a, entry_time},
        {"zeros behind MacBinary", macbinary + a + std::string(77, '\0'), {},
         "m  " + cut(128 + n + 77, 128 + n) + stamp_set(entry_stamp), macbinary + a, entry_time},
        {"code behind a plain archive", a + code, {}, ":  " + cut(n + static_cast<int64_t>(code.size()), n) + stamp_set(entry_stamp),
         a, entry_time},
    };
    for (const Case &c : cut_off) check(c, "\n", 1);
    if (have("unzip")) {  // the ZIP is still sound
        TempDir dir;
        write_file(dir / "bundle.zip", local + a + central);
        if (have("zip")) {
            write_file(dir / "game.lzh", a);
            ASSERT_EQ(system(("cd '" + dir.path() + "' && rm bundle.zip && zip -q -0 bundle.zip game.lzh").c_str()), 0);
        }
        std::string zip = read_file(dir / "bundle.zip");
        run_tamoz(dir.path(), {"/A", "bundle.zip"});
        EXPECT_EQ(read_file(dir / "bundle.zip"), zip);
    }
}

// A tail that holds a header of any archiver of the family, from any system,
// is another archive: it is never cut.
TEST(Repair, TailHoldingAnyKindOfHeaderIsKept) {
    std::string a = archive();
    Entry amiga, larc, pmarc;
    amiga.attribute = 0x00;  // LhA on the Amiga: protection bits
    larc.method = "-lz5-";
    pmarc.method = "-pm2-";
    for (const Entry &e : {amiga, larc, pmarc}) {
        std::string behind = fixture::level0(e) + fixture::end_marker();
        Case c = {e.method.c_str(), a + behind, {},
                  ":  lzh?  " + std::string(6 - std::to_string(behind.size()).size(), ' ') + std::to_string(behind.size()) +
                      " Bytes over   " + stamp_set(entry_stamp),
                  a + behind, entry_time};
        check(c, "\n", 0);
    }
}

std::string crc32_of(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return fixture::le32(~crc);
}

// A tar of one file: its ustar header (POSIX magic, or GNU's), the data in
// 512-byte blocks, two zero blocks, and zeros to the end of a 10240-byte record.
std::string tar_of(const std::string &name, const std::string &bytes, bool gnu = false) {
    std::string h(512, '\0');
    auto put = [&h](size_t at, const std::string &text) { h.replace(at, text.size(), text); };
    char field[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0001750");
    put(116, "0001750");
    snprintf(field, sizeof field, "%011o", static_cast<unsigned>(bytes.size()));
    put(124, field);
    put(136, "14760012345");
    put(148, "        ");
    h[156] = '0';
    put(257, gnu ? std::string("ustar  \0", 8) : std::string("ustar\0" "00", 8));
    put(265, "user");
    put(297, "user");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    snprintf(field, sizeof field, "%06o", sum);
    put(148, std::string(field) + std::string(1, '\0') + " ");
    std::string tar = h + bytes + std::string((512 - bytes.size() % 512) % 512, '\0') + std::string(1024, '\0');
    return tar + std::string((10240 - tar.size() % 10240) % 10240, '\0');
}

std::string kept_field(const char *word, size_t dust) {
    char field[40];
    snprintf(field, sizeof field, "%s  %6zu Bytes over   ", word, dust);
    return field;
}

// Another kind of archive or compressed data behind the end marker (a ZIP of
// an author's note, a tar.gz) is no dust: it is kept, also with /I. Text and
// padding that merely look like the start of a signature are cut as before.
TEST(Repair, TailHoldingAnotherKindOfArchiveIsKept) {
    std::string a = archive();
    std::string local = std::string("PK\3\4\x14\0\0\0\0\0", 10) + std::string(16, '\0') + fixture::le16(8) + fixture::le16(0) +
                        "FILE_ID.DIZ" + "A game.";
    std::string central = std::string("PK\1\2\x14\0\x14\0", 8) + std::string(38, '\0') + "FILE_ID.DIZ";
    std::string end = std::string("PK\5\6", 4) + std::string(18, '\0');
    std::string arj_head = std::string("\x1e\x0b\x01\x00\x10\x00\x02", 7) + std::string(23, '\0') + "NOTE.ARJ" +
                           std::string(2, '\0');
    std::string arj = std::string("\x60\xea", 2) + fixture::le16(static_cast<unsigned>(arj_head.size())) + arj_head +
                      crc32_of(arj_head) + std::string(2, '\0');
    const struct {
        const char *what;
        std::string tail;
    } tails[] = {
        {"ZIP", local + central + end},
        {"ZIP central directory", central + end},
        {"ZIP end record (an empty ZIP)", end},
        {"RAR 4", std::string("Rar!\x1a\x07\x00\xcf\x90\x73\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00", 20)},
        {"RAR 5", std::string("Rar!\x1a\x07\x01\x00\x33\x92\xb5\xe5\x0a\x01\x05\x06\x00\x05\x01\x01\x80\x80\x00", 21)},
        {"7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + std::string(24, '\0')},
        {"ARJ", arj},
        {"ZOO", std::string("ZOO 2.10 Archive.\x1a\0\0\xdc\xa7\xc4\xfd\x22\0\0\0\xde\xff\xff\xff\x02\x00\x01", 35) +
                    std::string(20, '\0')},
        {"CAB", std::string("MSCF\0\0\0\0", 8) + fixture::le32(60) + std::string(48, '\0')},
        {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00", 12) + std::string(8, '\0')},
        {"bzip2", std::string("BZh91AY&SY\x4e\xec\xe8\x36\x00\x00\x02\x51\x80\x00\x10\x40\x00\x06\x44\x90", 26)},
        {"bzip2, empty", std::string("BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00", 14)},
        {"xz", std::string("\xfd" "7zXZ\x00\x00\x04\xe6\xd6\xb4\x46", 12) + std::string(20, '\0')},
        {"zstd", std::string("\x28\xb5\x2f\xfd\x24\x05\x29\x00\x00hello\x5e\xd5\x2d\x2e", 18)},
        {"tar header (POSIX)", tar_of("NOTE.TXT", "").substr(0, 512)},
        {"tar header (GNU)", tar_of("NOTE.TXT", "", true).substr(0, 512)},
        {"ZIP behind text", "Here follows the note.\r\n" + local + central + end},
        {"lz4, legacy", std::string("\x02\x21\x4c\x18\x0c\0\0\0\xb0hello, note\n", 20)},
        {"cpio (crc)", "0707020000000a000081a4" + std::string(88, '0') + "NOTE.TXT" + std::string(2, '\0')},
        {"pack", std::string("\x1f\x1e\0\0\0\x05\x03\x01\x01\x02hello", 15)},
        {"ACE", std::string("\x12\x34\x1f\0\0\0\x90**ACE**\x14\x14\x02\0", 18) + std::string(20, '\0')},
        {"HA", std::string("HA\x01\0\x20\x05\0\0\0\x05\0\0\0", 13) + std::string(8, '\0') + "NOTE.TXT"},
        {"SQZ", std::string("HLSQZ1\0\0\x02\0", 10) + std::string(20, '\0')},
        {"UC2", std::string("UC2\x1a\x20\0\0\0", 8) + std::string(20, '\0')},
        {"StuffIt", std::string("SIT!\0\x01\0\0\0\x80rLau\x01\0", 16) + std::string(16, '\0')},
        {"StuffIt 5", "StuffIt (c)1997-2002 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n" + std::string(20, '\0')},
        {"DMS", std::string("DMS!\0\0\0\0\x02\x06", 10) + std::string(46, '\0')},
        {"LZX", std::string("LZX\0\0\0\x0a\0\0\0", 10) + std::string(30, '\0')},
        {"PowerPacker", std::string("PP20\x09\x0a\x0b\x0b", 8) + std::string(24, 'p')},
        {"XPK", std::string("XPKF\0\0\x01\0NUKE", 12) + std::string(24, 'x')},
        {"ELF", std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0')},
        {"an Amiga program", std::string("\0\0\x03\xf3\0\0\0\0\0\0\0\x01", 12) + std::string(20, '\0')},
    };
    for (auto &t : tails) {
        check({t.what, a + t.tail, {}, ":  " + kept_field("arc?", t.tail.size()) + stamp_set(entry_stamp), a + t.tail, entry_time},
              "\n", 0);
    }
    std::string gz = tails[9].tail;
    check({"with /I, behind 2000 bytes", a + std::string(2000, 't') + gz, {"/I"},
           ":  " + kept_field("arc?", 2000 + gz.size()) + stamp_set(entry_stamp), a + std::string(2000, 't') + gz, entry_time},
          "\n", 0);
    check({"without /I, 1024 bytes or more are ish? first", a + std::string(2000, 't') + gz, {},
           ":  " + kept_field("ish?", 2000 + gz.size()) + stamp_set(entry_stamp), a + std::string(2000, 't') + gz, entry_time},
          "\n", 0);
    // A tar's magic needs its header's 257 bytes in the tail: nearer its start it is text.
    std::string near = std::string(200, ' ') + std::string("ustar  \0", 8);
    int64_t n = static_cast<int64_t>(a.size());
    check({"tar magic 200 bytes in", a + near, {}, ":  " + cut(n + static_cast<int64_t>(near.size()), n) + stamp_set(entry_stamp),
           a, entry_time},
          "\n", 1);

    // What real tools write.
    if (!have("bsdtar")) GTEST_SKIP() << "bsdtar is not installed: the tails real tools write are not tried";
    TempDir tools;
    write_file(tools / "NOTE.TXT", "A note on the game, and a FILE_ID.DIZ.\r\n");
    const char *const formats[] = {"-cf note.tar",        "-czf note.tgz", "-cjf note.tbz", "-cJf note.txz",
                                   "--zstd -cf note.tzst", "--format zip -cf note.zip", "--format 7zip -cf note.7z",
                                   "--lz4 -cf note.tlz4", "--lzip -cf note.tlz", "--lzop -cf note.tzo",
                                   "-Zcf note.tZ",        "--lzma -cf note.tlzma", "--format ar -cf note.a",
                                   "--format newc -cf note.cpio", "--format cpio -cf note.odc",
                                   "--format bin -cf note.bin", "--format iso9660 -cf note.iso"};
    int tried = 0;
    for (const char *format : formats) {
        std::string file = strrchr(format, ' ') + 1;
        if (system(("cd '" + tools.path() + "' && bsdtar " + format + " NOTE.TXT 2>/dev/null").c_str()) != 0) continue;
        std::string tail = read_file(tools / file);
        if (tail.size() >= 1024) {
            check({format, a + tail, {"/I"}, ":  " + kept_field("arc?", tail.size()) + stamp_set(entry_stamp), a + tail, entry_time},
                  "\n", 0);
        } else {
            check({format, a + tail, {}, ":  " + kept_field("arc?", tail.size()) + stamp_set(entry_stamp), a + tail, entry_time},
                  "\n", 0);
        }
        ++tried;
    }
    EXPECT_GE(tried, 3);
}

// An archive found at another place than the start is a self-extractor only
// in a program: DOS, Windows and OS/2 ("MZ"), the Amiga, the X68000, the
// Atari ST, ELF, a script ("#!"), or a .COM program (told by its name); at
// 128 also behind a MacBinary header. Any other file (a tar, a disk image,
// a mail) holds the archive as its content: nothing of it is cut, stamped or
// moved, with /I, /E and /S too.
TEST(Repair, ArchiveInsideAContainerIsLeftAlone) {
    Entry game;
    game.name = "GAME.EXE";
    const std::string a = fixture::level0(game) + fixture::end_marker();
    const int64_t n = static_cast<int64_t>(a.size());
    const std::string pad(100, '\x1a'), code(600, '\x90');
    struct {
        const char *what, *name;
        std::string prefix;
        const char *mark;
    } programs[] = {
        {"DOS or Windows", "sfx.exe", "MZ" + code, "e  "},
        {"Amiga", "sfx.run", std::string("\0\0\x03\xf3", 4) + code, "e  "},
        {"X68000", "sfx.x", "HU" + code, "e  "},
        {"Atari ST", "sfx.tos", "\x60\x1a" + code, "e  "},
        {"ELF", "sfx", "\x7f" "ELF" + code, "e  "},
        {"a script", "sfx.sh", "#!/bin/sh\nexec unpack \"$0\"\nexit\n", "e  "},
        {"a .COM program", "Sfx.Com", std::string("\xe9\x10\x02", 3) + code, "e  "},
        {"a program, at 128", "sfx.exe", "MZ" + std::string(126, '\x90'), "m  "},
        {"MacBinary", "game.bin", fixture::macbinary(), "m  "},
    };
    for (auto &p : programs) {
        TempDir dir;
        write_file(dir / p.name, p.prefix + a + pad);
        set_mtime(dir / p.name, old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/A", p.name});
        int64_t at = static_cast<int64_t>(p.prefix.size());
        EXPECT_EQ(r.out, banner() + padded(p.name) + p.mark + cut(at + n + 100, at + n) + stamp_set(game.stamp) + "\n" +
                             closing(1, 1))
            << p.what;
        EXPECT_EQ(read_file(dir / p.name), p.prefix + a) << p.what;
    }

    std::string image = std::string("\xeb\x3c\x90MSDOS5.0", 11) + std::string(499, '\0') + "\x55\xaa";
    image += std::string(19 * 512 - image.size(), '\0') + a;
    image += std::string(1474560 - image.size(), '\0');
    std::string bad_macbinary = fixture::macbinary();
    bad_macbinary[74] = 1;
    struct {
        const char *what, *name;
        std::string bytes;
        const char *mark;
    } containers[] = {
        {"a tar", "games.tar", tar_of("game.lzh", a), "e  "},
        {"a floppy image", "disk.img", image, "e  "},
        {"a mail", "mail.eml", "From: a@example.org\r\nSubject: the game\r\n\r\n" + a + "\r\n-- \r\nA.\r\n", "e  "},
        {"128 bytes of something", "a.dat", std::string(128, 'p') + a + pad, "m  "},
        {"no MacBinary header (byte 74)", "a.bin", bad_macbinary + a + pad, "m  "},
    };
    for (auto &c : containers) {
        TempDir dir;
        make_directory(dir / "EXE");
        write_file(dir / c.name, c.bytes);
        set_mtime(dir / c.name, old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/A", "/I", "/E", "/T2", c.name});
        EXPECT_EQ(r.out, banner() + padded(c.name) + c.mark + "in ?  not a program       \n" + closing(0, 1)) << c.what;
        EXPECT_EQ(read_file(dir / c.name), c.bytes) << c.what;
        EXPECT_EQ(get_mtime(dir / c.name), old_mtime) << c.what;
        r = run_tamoz(dir.path(), {"/S", "/A", "/I", "/E", "*"});  // found by the walk, the same
        EXPECT_EQ(r.out, banner() + padded(c.name) + c.mark + "in ?  not a program       \n" + closing(0, 1)) << c.what;
        EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                            {"EXE/", ""}, {c.name, std::to_string(old_mtime) + ":" + c.bytes}}))
            << c.what;
        if (std::string(c.name) == "games.tar" && have("bsdtar")) {
            EXPECT_EQ(output_of("bsdtar -tf '" + dir / c.name + "'"), "game.lzh\n");
        }
    }
}

// Archives from other systems, whose attribute byte is not the DOS archive
// bit (Amiga protection bits, MorphOS, OS/2, directory and read-only
// entries), are found at their first header and walked to their end when
// they begin the file, with or without /X. Inside a program the attribute
// tells a header from the program's code: there only /X takes another byte.
TEST(Repair, PlainArchivesWhateverTheirAttribute) {
    auto entry = [](uint8_t attribute, uint32_t stamp, const char *name) {
        Entry e;
        e.attribute = attribute;
        e.stamp = stamp;
        e.name = name;
        return e;
    };
    const uint32_t older = dos(1994, 1, 2, 3, 4, 6), newer = dos(1996, 5, 6, 7, 8, 10);
    Entry dir0 = entry(0x10, newer, "DIR"), dir1 = entry(0x10, newer, "DIR"), ro = entry(0x21, newer, "RO.TXT");
    dir0.data = dir1.data = "";
    dir0.method = dir1.method = "-lhd-";
    Entry morphos = entry(0x00, 0, "M.TXT");
    morphos.stamp = 831366490;  // 1996-05-06 07:08:10 UTC
    std::string amiga0 = fixture::level0(entry(0x00, newer, "A.TXT")) + fixture::end_marker();
    std::string amiga2 = fixture::level0(entry(0x02, newer, "A.TXT")) + fixture::end_marker();
    std::string morph = fixture::level2(morphos) + fixture::end_marker();
    std::string first_dir = fixture::level1(dir1) + fixture::level1(entry(0x20, older, "B.TXT")) + fixture::end_marker();
    std::string middle_dir = fixture::level0(entry(0x20, older, "A.TXT")) + fixture::level0(dir0) +
                             fixture::level0(entry(0x20, older, "B.TXT")) + fixture::end_marker();
    std::string read_only = fixture::level1(ro) + fixture::level1(entry(0x20, older, "B.TXT")) + fixture::end_marker();
    const std::string pad(30, '\x1a');
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"Amiga, 0x00", amiga0},
        {"Amiga, 0x02", amiga2},
        {"MorphOS level 2, 0x00", morph},
        {"level 1, first entry a directory", first_dir},
        {"a directory in the middle", middle_dir},
        {"level 1, a read-only entry first", read_only},
    };
    for (auto &c : cases) {
        int64_t n = static_cast<int64_t>(c.bytes.size());
        for (const char *x : {"/X", "/X-"})
            check({c.what, c.bytes + pad, {x}, ":  " + cut(n + 30, n) + stamp_set(newer), c.bytes, 831366490}, "\n", 1);
    }
    // A header whose checksum is wrong is no archive's start: the scan goes on
    // past it as before, to the first header whose attribute byte is 0x20.
    std::string bad = first_dir;
    bad[1] = static_cast<char>(bad[1] + 1);
    check({"a wrong checksum", bad, {}, "e  " + blanks26 + stamp_set(older), bad, 757479846}, "\n", 1);
    // Behind a program's code.
    std::string program = "MZ" + std::string(298, '\0');
    for (const std::string &archive : {amiga0, morph}) {
        std::string bytes = program + archive;
        int64_t n = static_cast<int64_t>(bytes.size());
        check({"in a program", bytes, {}, "", bytes, old_mtime}, "\n", 0);
        check({"in a program, /X", bytes + pad, {"/X"}, "e  " + cut(n + 30, n) + stamp_set(newer), bytes, 831366490}, "\n", 1);
    }
    check({"a directory inside a program", program + middle_dir, {}, "e  broken file? (-4)", program + middle_dir, old_mtime},
          "\n", 0);
}

TEST(Repair, NothingToDo) {
    std::string a = archive();
    Case cases[] = {
        // a cut that sets no stamp keeps the file's date, often the only record of when it was fetched
        {"/T-", a + "dust", {"/T-"}, ":  " + cut(static_cast<int64_t>(a.size()) + 4, static_cast<int64_t>(a.size())), a, old_mtime},
        // a header whose size byte is 0 reads as the end marker; the rest of it is no dust
        {"the end marker first", std::string(1, '\0') + a.substr(1), {},
         ":  lzh?      " + std::to_string(a.size() - 1) + " Bytes over   ", std::string(1, '\0') + a.substr(1), old_mtime},
    };
    check(cases[0], "\n", 1);
    check(cases[1], "\n", 0);
    // Stamps already equal, and entries all stamped 0 (no entry time to give): nothing is printed.
    TempDir dir;
    write_file(dir / "a.lzh", a);
    set_mtime(dir / "a.lzh", entry_time + 1);  // the same two-second step
    Entry zero;
    zero.stamp = 0;
    write_file(dir / "b.lzh", fixture::level0(zero) + fixture::end_marker());
    set_mtime(dir / "b.lzh", old_mtime);
    RunResult r = run_tamoz(dir.path(), {"a.lzh", "b.lzh"});
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + blanks26 + "\r" + padded("b.lzh") + ":  " + blanks26 + "\r" +
                         closing(0, 2));
    EXPECT_EQ(get_mtime(dir / "a.lzh"), entry_time + 1);
    EXPECT_EQ(get_mtime(dir / "b.lzh"), old_mtime);
}

// A level-1 header 40 bytes before the end of the reader's first 4 KiB, whose
// extended header (type 0x3F, zeros) runs into the next: a walk that lost the
// entry's size there would take a zero for the end marker, and with /I cut
// the entry's data, all zeros, as padding.
TEST(Repair, LevelOneHeaderAcrossABlockIsWalkedWhole) {
    Entry first, second;
    first.name = "A.TXT";
    first.data = std::string(4096 - 40 - 29, 'x');
    second.name = "B.DAT";
    second.data = std::string(8000, '\0');
    std::string bytes = fixture::level0(first) + fixture::level1(second, {"\x3f" + std::string(200, '\0')}) + fixture::end_marker();
    check({"level 1 across a block", bytes, {"/I", "/T-"}, ":  " + blanks26, bytes, old_mtime}, "\n", 0);
}

// Programs of `length` bytes whose own header tells that length: DOS's MZ
// (pages of 512 bytes, the last one partly), a Windows program (its sections),
// an ELF program (its section table); and a script, which tells none.
std::string dos_program(size_t length) {
    std::string p(length, '\xcc');
    p.replace(0, 6, "MZ" + fixture::le16(length % 512) + fixture::le16(static_cast<unsigned>((length + 511) / 512)));
    return p;
}

std::string windows_program(size_t length) {
    std::string p = dos_program(length);
    p.replace(2, 4, fixture::le16(128) + fixture::le16(1));  // the DOS stub: 128 bytes
    p.replace(0x3C, 4, fixture::le32(128));
    std::string pe = "PE" + std::string(2, '\0') + fixture::le16(0x14C) + fixture::le16(2) + std::string(12, '\0') +
                     fixture::le16(0) + fixture::le16(0);  // two sections, no optional header
    std::string text(40, '\0'), data(40, '\0');
    text.replace(16, 8, fixture::le32(4096) + fixture::le32(512));
    data.replace(16, 8, fixture::le32(static_cast<uint32_t>(length - 4608)) + fixture::le32(4608));
    p.replace(128, pe.size() + 80, pe + text + data);
    return p;
}

std::string elf_program(size_t length) {
    std::string p(length, '\xcc');
    std::string head = "\x7f" "ELF" "\x02\x01\x01" + std::string(57, '\0');
    head.replace(0x28, 8, fixture::le32(static_cast<uint32_t>(length - 640)) + fixture::le32(0));  // the section table
    head.replace(0x3A, 4, fixture::le16(64) + fixture::le16(10));
    p.replace(0, head.size(), head);
    return p;
}

// With /X the archive of a self-extractor is searched past the first 20480
// bytes: from the end of the program's code where its header tells it (so
// that header-like bytes in the code are passed over), else from 20480, and
// up to 1 MiB further. Without /X only the first 20480 bytes are searched.
TEST(Repair, SelfExtractorsPastTheFirstTwentyKilobytesWithX) {
    std::string a = archive();
    int64_t n = static_cast<int64_t>(a.size());
    std::string script = "#!/bin/sh\n" + std::string(30000 - 10, '#');
    // A header inside the code, past 20480: no archive's start.
    std::string decoy = dos_program(40000);
    decoy.replace(30000, n, a);
    struct {
        const char *what;
        std::string program;
        bool found;
    } cases[] = {
        {"DOS, 40000 bytes", dos_program(40000), true},
        {"DOS, a header in its code", decoy, true},
        {"Windows, 30000 bytes", windows_program(30000), true},
        {"ELF, 50000 bytes", elf_program(50000), true},
        {"a script of 30000 bytes", script, true},
        {"a script, the archive 1 MiB past 20480", "#!/bin/sh\n" + std::string(20480 + (1 << 20) - 10, '#'), false},
        {"a DOS program whose header claims 25 bytes more", dos_program(40000).substr(0, 39975), true},
    };
    for (auto &c : cases) {
        std::string bytes = c.program + a;
        int64_t start = static_cast<int64_t>(c.program.size());
        check({c.what, bytes, {}, "", bytes, old_mtime}, "\n", 0);
        check({c.what, bytes + "\x1a", {"/X"},
               c.found ? "e  " + cut(start + n + 1, start + n) + stamp_set(entry_stamp) : "", c.found ? bytes : bytes + "\x1a",
               c.found ? entry_time : old_mtime},
              "\n", c.found ? 1 : 0);
    }
}

TEST(Repair, BrokenArchivesAreLeftAlone) {
    Entry e;
    std::string a = fixture::level0(e);
    std::string bad_sum = a, level3 = a;
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    level3[20] = 3;
    std::string beyond = fixture::level2(e);
    beyond.replace(7, 4, fixture::le32(5000));  // the data would run far past the end of the file
    // A level-1 compressed size smaller than its extended headers: the next
    // header would lie inside them, where a zero byte reads as the end marker.
    Entry short_size = e;
    short_size.packed_size = 2;
    std::string inside = fixture::level1(short_size, {std::string("\x40\0\0", 3)}) + fixture::end_marker();
    Case cases[] = {
        {"extended headers past the size", inside, {}, ":  broken file? (-15)", inside, old_mtime},
        {"checksum", a + bad_sum + "\0dust", {}, ":  broken file? (-7)", a + bad_sum + "\0dust", old_mtime},
        {"level 3", a + level3 + std::string(1, '\0'), {}, ":  header level 3 is no support", a + level3 + std::string(1, '\0'), old_mtime},
        {"end beyond the file", beyond, {}, ":  -? internal error or broken archive", beyond, old_mtime},
    };
    for (const Case &c : cases) check(c, "\n", 0);
}

// An archive whose file ends exactly where its next header would begin has
// lost its end marker, and perhaps entries behind it (a download cut at an
// entry's end): one verdict at every level, whatever the last header was.
// Nothing is cut, the stamp is set, and the file is not moved.
TEST(Repair, NoEndMarkerIsOneVerdictAtEveryLevel) {
    Entry game, low_zero, empty;
    game.name = "GAME.EXE";
    low_zero.name = "GAME.EXE";
    low_zero.crc = 0x1200;  // the left-over header would pass every test
    empty.name = "EMPTY.EXE";
    empty.data = "";
    Entry utc = game;
    utc.stamp = static_cast<uint32_t>(entry_time);  // level 2: a Unix time
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"level 0", fixture::level0(game)},
        {"level 0, CRC with a zero low byte", fixture::level0(low_zero)},
        {"level 1", fixture::level1(game, {"\x40xyz"})},
        {"level 1, CRC with a zero low byte", fixture::level1(low_zero)},
        {"level 2", fixture::level2(utc)},
        {"level 2, an empty entry last", fixture::level2(utc) + fixture::level2(empty)},
        {"levels 0 and 2", fixture::level0(game) + fixture::level2(utc)},
    };
    const std::string verdict = ":  end?  no end marker       " + stamp_set(entry_stamp);
    for (auto &c : cases) {
        TempDir dir;
        make_directory(dir / "EXE");
        write_file(dir / "a.lzh", c.bytes);
        set_mtime(dir / "a.lzh", old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/E", "/I", "a.lzh"});
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + verdict + "\n" + closing(0, 1)) << c.what;
        EXPECT_EQ(read_file(dir / "a.lzh"), c.bytes) << c.what;
        EXPECT_EQ(get_mtime(dir / "a.lzh"), entry_time) << c.what;
        EXPECT_FALSE(exists(dir / "EXE/a.lzh")) << c.what;
    }
    // Headers that point beyond the end of the file, and a header that
    // begins and then runs out of file, are no missing marker.
    Entry beyond = game;
    beyond.packed_size = 5000;
    std::string a = fixture::level0(game);
    Case broken[] = {
        {"level 0, beyond the end", fixture::level0(beyond), {}, ":  -? internal error or broken archive",
         fixture::level0(beyond), old_mtime},
        {"level 0, a header cut short", a + a.substr(0, 10), {}, ":  broken file? (-7)", a + a.substr(0, 10), old_mtime},
    };
    for (const Case &c : broken) check(c, "\n", 0);
}

TEST(Repair, ListingRows) {
    Entry e;
    e.name = "GAME.EXE";
    e.stamp = dos(1995, 7, 8, 12, 34, 56);
    std::string good = fixture::level0(e);
    std::string bad = fixture::level1(e);
    bad[1] = static_cast<char>(bad[1] + 1);
    std::string level3 = good;
    level3[20] = 3;
    const std::string head = "\n STARTp DATAp  NEXTp  ORG    ARC  OsLvTy CRC EXT  DATE   TIME  \n"
                             " ------+------+------+------+------+---+----+---+------+------+\n";
    const std::string row = "      0     32     36      4      4 ?00 06A8 EXE 950708 123456  8:GAME.EXE\n";
    Case cases[] = {
        {"good", good + std::string(1, '\0'), {"/A2"}, ":  " + head + row + blanks26 + stamp_set(e.stamp),
         good + std::string(1, '\0'), 805206896},
        {"broken", good + bad, {"/A2"},
         ":  " + head + row + "     36      0      0      4      0 " + std::string(1, '\0') + "1" + "0 0000     800000 000000  0:(null)\nbroken file? (-7)",
         good + bad, old_mtime},
        {"unsupported", good + level3, {"/A2"},
         ":  " + head + row + "header level 3 is no support     36      0      0      0      0 " + std::string(1, '\0') + "0" +
             std::string(1, '\0') + " 0000     800000 000000  0:(null)\n",
         good + level3, old_mtime},
    };
    check(cases[0], "\n", 1);
    check(cases[1], "\n", 0);
    check(cases[2], "\n", 0);
}

TEST(Repair, NewestStampWins) {
    Entry a, b, c;
    a.stamp = dos(2001, 1, 1, 0, 0, 0);
    b.stamp = dos(2003, 3, 3, 3, 3, 4);
    c.stamp = dos(2002, 2, 2, 2, 2, 2);
    std::string bytes = fixture::level0(a) + fixture::level1(b) + fixture::level0(b) + fixture::level2(c) +
                        fixture::end_marker();
    check({"decreasing and equal", bytes, {}, ":  " + blanks26 + stamp_set(b.stamp), bytes, 1046660584}, "\n", 1);
}

#if TAMOZ_POSIX  // the LD_PRELOAD shim
// The cut and the stamp go through the descriptor; a failure is reported, never hidden.
TEST(Repair, FailuresToCutOrStampAreReported) {
    std::string a = archive();
    struct {
        const char *fail;
        std::string report, after;
        int64_t mtime;
    } cases[] = {
        {"ftruncate", ":  can't cut      5 Bytes    " + stamp_set(entry_stamp), a + "dust!", entry_time},
        {"futimens", ":  " + cut(static_cast<int64_t>(a.size()) + 5, static_cast<int64_t>(a.size())) +
                         "   can't set timestamp ", a, any_mtime},
        // the dust cannot be read (beyond the first block, which holds the archive)
        {"pread", ":  can't cut   9995 Bytes    " + stamp_set(entry_stamp), a + "dust!" + std::string(9990, 'z'), entry_time},
    };
    for (auto &c : cases) {
        TempDir dir;
        std::string before = c.after.size() > 5000 ? c.after : a + "dust!";
        write_file(dir / "a.lzh", before);
        set_mtime(dir / "a.lzh", old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/A", "/I", "a.lzh"},
                                {{"TZ=UTC0", std::string("LD_PRELOAD=") + FAIL_SHIM, std::string("TAMOZ_FAIL=") + c.fail,
                                  "TAMOZ_FAIL_FROM=4096"},
                                 ""});
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + c.report + "\n" + closing(0, 1)) << c.fail;
        EXPECT_EQ(read_file(dir / "a.lzh"), c.after);
        if (c.mtime != any_mtime) {
            EXPECT_EQ(get_mtime(dir / "a.lzh"), c.mtime);
        }
    }
}

// A file that another program changes while the run has it open is never
// cut: not to the old archive's length, and not losing what was appended.
TEST(Repair, FileChangedDuringTheRunIsNotCut) {
    std::string a = archive() + "dust!";
    for (const char *change : {"grow", "rewrite"}) {
        TempDir dir;
        write_file(dir / "a.lzh", a);
        set_mtime(dir / "a.lzh", old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "a.lzh"},
                                {{"TZ=UTC0", std::string("LD_PRELOAD=") + FAIL_SHIM, std::string("TAMOZ_CHANGE=") + change}, ""});
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  can't cut      5 Bytes    \n" + closing(0, 1)) << change;
        EXPECT_EQ(read_file(dir / "a.lzh"), std::string(change) == "grow" ? a + "appended" : a) << change;
    }
}

#endif

// A second run over repaired files changes nothing.
TEST(Repair, SecondRunChangesNothing) {
    TempDir dir;
    Entry e;
    e.stamp = dos(1999, 12, 31, 23, 59, 58);
    write_file(dir / "a.lzh", archive() + "dust");
    write_file(dir / "b.lzh", fixture::macbinary() + fixture::level2(e) + fixture::end_marker() + std::string(700, '\x1a'));
    write_file(dir / "c.lzh", fixture::level1(e) + fixture::level0(Entry()) + fixture::end_marker());
    for (const char *n : {"a.lzh", "b.lzh", "c.lzh"}) set_mtime(dir / n, old_mtime);
    RunResult first = run_tamoz(dir.path(), {"/A", "a.lzh", "b.lzh", "c.lzh"});
    EXPECT_EQ(first.out.substr(first.out.size() - closing(3, 3).size()), closing(3, 3));
    std::string bytes[3];
    int64_t times[3];
    const char *names[] = {"a.lzh", "b.lzh", "c.lzh"};
    for (int i = 0; i < 3; ++i) {
        bytes[i] = read_file(dir / names[i]);
        times[i] = get_mtime(dir / names[i]);
    }
    RunResult second = run_tamoz(dir.path(), {"/A", "a.lzh", "b.lzh", "c.lzh"});
    EXPECT_EQ(second.out, banner() + padded("a.lzh") + ":  " + blanks26 + "\n" + padded("b.lzh") + "m  " + blanks26 +
                              "\n" + padded("c.lzh") + ":  " + blanks26 + "\n" + closing(0, 3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(dir / names[i]), bytes[i]);
        EXPECT_EQ(get_mtime(dir / names[i]), times[i]);
    }
}

TEST(Repair, NoDescriptorLeaks) {
    TempDir dir;
    std::vector<std::string> args = {"/P-"};
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f" + std::to_string(i);
        write_file(dir / name, i % 3 ? archive() + "dust" : "not an archive");
        args.push_back(name);
    }
    RunOptions limited;
    limited.open_files = 32;
    RunResult r = run_tamoz(dir.path(), args, limited);
    EXPECT_EQ(r.out.find("can't open"), std::string::npos);
    EXPECT_NE(r.out.find(closing(2000, 3000)), std::string::npos);
}

// Sparse files beyond 4 GiB: the cut is made at the exact byte, and dust of
// more than 2 GiB is printed whole.
TEST(Repair, FilesBeyondFourGiB) {
    TempDir dir;
    Entry big;
    big.data = "";
    big.packed_size = 0xFFFFFF00u;
    std::string head = fixture::level0(big);
    int64_t second_at = static_cast<int64_t>(head.size()) + 0xFFFFFF00LL;
    std::string tail = fixture::level0(Entry()) + fixture::end_marker();
    int64_t end = second_at + static_cast<int64_t>(tail.size());
    write_file(dir / "big.lzh", "");
    resize_file(dir / "big.lzh", second_at);
    write_file_at(dir / "big.lzh", 0, head);
    write_file_at(dir / "big.lzh", second_at, tail + "xyz");
    write_file(dir / "dusty.lzh", archive());
    resize_file(dir / "dusty.lzh", 3LL << 30);
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "big.lzh", "dusty.lzh"});
    EXPECT_EQ(r.out, banner() + padded("big.lzh") + ":  " + cut(end + 3, end) + "\n" + padded("dusty.lzh") +
                         ":  ish?  " + std::to_string((3LL << 30) - static_cast<int64_t>(archive().size())) +
                         " Bytes over   \n" + closing(1, 2));
    EXPECT_EQ(file_size(dir / "big.lzh"), end);
    EXPECT_EQ(file_size(dir / "dusty.lzh"), 3LL << 30);
}

// An entry over 4 GiB (LhA on MorphOS): its 64-bit sizes, in an extended
// header of type 0x42, replace the 32-bit ones, and the cut is exact.
TEST(Repair, SixtyFourBitSizes) {
    TempDir dir;
    const int64_t packed = (5LL << 30) + 7, original = (6LL << 30) + 9;
    Entry big;
    big.data = "";
    big.name = "BIG.DAT";
    big.method = "-lh9-";  // not decoded, so the cut is not checked by reading 5 GiB
    big.packed_size = static_cast<uint32_t>(packed);
    big.original_size = static_cast<uint32_t>(original);
    std::string sizes = "\x42" + fixture::le32(static_cast<uint32_t>(packed)) + fixture::le32(static_cast<uint32_t>(packed >> 32)) +
                        fixture::le32(static_cast<uint32_t>(original)) + fixture::le32(static_cast<uint32_t>(original >> 32));
    std::string head = fixture::level2(big, {"\x01" + big.name, sizes});
    int64_t datap = static_cast<int64_t>(head.size()), end = datap + packed + 1;
    write_file(dir / "big.lzh", head);
    resize_file(dir / "big.lzh", end - 1);
    write_file_at(dir / "big.lzh", end - 1, std::string(1, '\0') + "xyz");
    RunResult r = run_tamoz(dir.path(), {"/A2", "/T-", "/I", "big.lzh"});
    char row[120];
    snprintf(row, sizeof row, "%7d%7lld%7lld%7lld%7lld M29", 0, static_cast<long long>(datap),
             static_cast<long long>(datap + packed), static_cast<long long>(original), static_cast<long long>(packed));
    EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(cut(end + 3, end) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(file_size(dir / "big.lzh"), end);

    // A size whose top bit is set (a crafted header, its CRC right) sends the
    // walk beyond the end of the file, never to its low bits: a 0 there in
    // the entry's data would be taken for the end marker, and the rest cut.
    Entry crafted;
    crafted.name = "NOTES.TXT";
    crafted.data = "12345" + std::string(1, '\0') + std::string(600, 'n');
    std::string top = "\x42" + fixture::le32(5) + fixture::le32(0x80000000u) + fixture::le32(606) + fixture::le32(0);
    std::string bytes = fixture::level2_with_crc(crafted, {"\x01" + crafted.name, top}) + fixture::end_marker();
    check({"a 64-bit size beyond 63 bits", bytes, {"/I"}, ":  -? internal error or broken archive", bytes, old_mtime}, "\n", 0);
}

#if TAMOZ_POSIX  // tmpfs takes a file of 2^63 - 1 bytes
// An archive whose end lies at the end of the largest file a system can
// hold: the reads there stop at the largest position instead of failing.
TEST(Repair, ArchiveEndingAtTheLargestPosition) {
    const std::string shm = "/dev/shm/tamoz-top-" + std::to_string(getpid());
    Entry big;
    big.name = "BIG.DAT";
    big.data = "";
    std::string probe = fixture::level2_with_crc(big, {"\x01" + big.name, "\x42" + std::string(16, '\0')});
    int64_t packed = INT64_MAX - 1 - static_cast<int64_t>(probe.size());  // the end marker is the last byte
    std::string sizes = "\x42" + fixture::le32(static_cast<uint32_t>(packed)) + fixture::le32(static_cast<uint32_t>(packed >> 32)) +
                        fixture::le32(static_cast<uint32_t>(packed)) + fixture::le32(static_cast<uint32_t>(packed >> 32));
    std::string head = fixture::level2_with_crc(big, {"\x01" + big.name, sizes});
    write_file(shm, head);
    if (truncate(shm.c_str(), INT64_MAX) != 0) {
        remove(shm.c_str());
        GTEST_SKIP() << "/dev/shm takes no file of 2^63 - 1 bytes here";
    }
    RunResult r = run_tamoz("/dev/shm", {"/A", "/T-", shm});
    remove(shm.c_str());
    EXPECT_EQ(r.out, banner() + padded(shm) + ":  " + blanks26 + "\n" + closing(0, 1));
}
#endif

// Holes hold no header: dust that is mostly holes is looked through at once,
// even at the largest size a file can have.
TEST(Repair, SparseDustIsPassedOver) {
    TempDir dir;
    std::string a = archive();
    int64_t n = static_cast<int64_t>(a.size());
#if !TAMOZ_POSIX
    // Windows tells the holes of a sparse file on NTFS; wine tells none, and
    // reading a terabyte of zeros through it would take an hour.
    write_file(dir / "probe", a);
    resize_file(dir / "probe", 1LL << 30);
    FileHandle probe = fs_open((dir / "probe").c_str(), false);
    int64_t data = fs_next_data(probe, 1 << 20);
    fs_close(probe);
    if (data == 1 << 20) GTEST_SKIP() << "the file system here does not tell where the holes of a sparse file are";
#endif
    struct {
        const char *name;
        int64_t size;
        std::string tail;  // written at size - its length
        std::string report;
        int64_t after;
    } cases[] = {
        {"holes.lzh", 1LL << 40, "", ":  " + cut(1LL << 40, n), n},
        {"header.lzh", 1LL << 40, fixture::level0(Entry()), ":  lzh?  " + std::to_string((1LL << 40) - n) + " Bytes over   ",
         1LL << 40},
    };
    for (auto &c : cases) {
        write_file(dir / c.name, a);
        resize_file(dir / c.name, c.size);
        if (!c.tail.empty()) write_file_at(dir / c.name, c.size - static_cast<int64_t>(c.tail.size()), c.tail);
        RunResult r = run_tamoz(dir.path(), {"/A", "/I", "/T-", c.name});
        EXPECT_EQ(r.out, banner() + padded(c.name) + c.report + "\n" + closing(c.after == n ? 1 : 0, 1)) << c.name;
        EXPECT_EQ(file_size(dir / c.name), c.after);
    }
#if TAMOZ_POSIX  // tmpfs takes a file of 2^63 - 1 bytes
    std::string shm = "/dev/shm/tamoz-sparse-" + std::to_string(getpid());
    write_file(shm, a);
    if (truncate(shm.c_str(), INT64_MAX) == 0) {
        RunResult r = run_tamoz("/dev/shm", {"/A", "/I", "/T-", shm});
        EXPECT_EQ(r.out, banner() + padded(shm) + ":  " + cut(INT64_MAX, n) + "\n" + closing(1, 1));
    }
    remove(shm.c_str());
#endif
}

}  // namespace

namespace {

std::string archive_of(const std::vector<std::string> &names) {
    std::string bytes;
    for (const std::string &n : names) {
        Entry e;
        e.name = n;
        bytes += fixture::level0(e);
    }
    return bytes + fixture::end_marker();
}

TEST(ClassMove, ExtensionsChooseTheClass) {
    struct {
        std::vector<std::string> names;
        const char *where;  // the directory the file ends up in; "" for none
    } cases[] = {
        {{"README.DOC", "GAME.EXE", "TITLE.MAG"}, "EXE"},
        {{"TITLE.MAG", "README.DOC", "GAME.EXE"}, "EXE"},
        {{"TITLE.MAG", "song.mid"}, "CG4"},
        {{"PIC.CG8"}, ""},
        {{"A.JPEG"}, ""},
        {{"a.jpg"}, "CG8"},
        {{"Makefile", "notes.txt"}, ""},
        {{"x.dll", "y.scr"}, "SCR"},
    };
    for (auto &c : cases) {
        TempDir dir;
        for (const char *d : {"EXE", "MSL", "CG8", "CG4", "WAV", "MID", "SCR", "DLL"}) make_directory(dir / d);
        write_file(dir / "a.lzh", archive_of(c.names));
        set_mtime(dir / "a.lzh", entry_time);
        RunResult r = run_tamoz(dir.path(), {"/E", "/A", "a.lzh"});
        std::string line = banner() + padded("a.lzh") + ":  " + blanks26 + "\n";
        if (*c.where) line += std::string("\t\t\tmove to ") + c.where + "\n";
        EXPECT_EQ(r.out, line + closing(0, 1)) << c.names[0];
        EXPECT_TRUE(exists(*c.where ? dir / (std::string(c.where) + "/a.lzh") : dir / "a.lzh")) << c.names[0];
    }
}

// A refused move is said in place of the "move to" line, with the reason; a
// class directory that does not exist stays silent (not making it is how a
// user says "do not sort this class").
TEST(ClassMove, LinesAndRefusals) {
    TempDir dir;
    make_directory(dir / "EXE");
    make_directory(dir / "sub");
    make_directory(dir / "sub/EXE");
    make_directory(dir / "arc");
    std::string game = archive_of({"GAME.EXE"});
    for (const char *n : {"open.lzh", "taken.lzh", "arc/deep.lzh"}) write_file(dir / n, game);
    write_file(dir / "EXE/taken.lzh", "already here");
    write_file(dir / "pic.lzh", archive_of({"a.jpg"}));  // no CG8 directory
    write_file(dir / "broken.lzh", game.substr(0, game.size() - 1) + fixture::level0(Entry()).substr(0, 10));
    RunResult r = run_tamoz(dir / "sub", {"/E", "/T-", "../open.lzh"});
    EXPECT_EQ(r.out, banner() + padded("../open.lzh") + ":  " + blanks26 +
                         "\r\n\t\t\tnot moved to EXE: the path leads out of it\n" + closing(0, 1));
    EXPECT_TRUE(exists(dir / "open.lzh"));  // a ".." argument is never moved

    std::vector<std::string> args = {"/E", "/T-", "open.lzh", "taken.lzh", "pic.lzh", "broken.lzh", "arc/deep.lzh"};
    const std::string lines =
        padded("open.lzh") + ":  " + blanks26 + "\r\n\t\t\tmove to EXE\n" + padded("taken.lzh") + ":  " + blanks26 +
        "\r\n\t\t\tnot moved to EXE: a file of that name is there\n" + padded("pic.lzh") + ":  " + blanks26 + "\r" +
        padded("broken.lzh") + ":  broken file? (-7)\n" + padded("arc/deep.lzh") + ":  " + blanks26 +
        "\r\n\t\t\tnot moved to EXE: the path's directory is not in it\n";
    args.push_back("/N");  // the dry run tells the same
    r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + lines + closing(0, 5) + "dry run (/N): nothing was changed\n");
    args.pop_back();
    r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + lines + closing(0, 5));
    EXPECT_EQ(read_file(dir / "EXE/open.lzh"), game);
    EXPECT_EQ(read_file(dir / "EXE/taken.lzh"), "already here");  // never replaced
    EXPECT_EQ(read_file(dir / "taken.lzh"), game);
    EXPECT_TRUE(exists(dir / "pic.lzh"));
    EXPECT_TRUE(exists(dir / "broken.lzh"));
    EXPECT_TRUE(exists(dir / "arc/deep.lzh"));
    make_directory(dir / "EXE/arc");  // now its directory is there
    r = run_tamoz(dir.path(), {"/E", "/A", "/T-", "arc/deep.lzh"});
    EXPECT_EQ(r.out, banner() + padded("arc/deep.lzh") + ":  " + blanks26 + "\n\t\t\tmove to EXE\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "EXE/arc/deep.lzh"), game);
}

// The class directory lies in the current directory: an argument that begins
// at a root (or, on Windows, at a drive) has no place below it and is never
// moved (renamed onto itself, it was called "exists").
TEST(ClassMove, AbsoluteArgumentsAreOutside) {
    TempDir dir;
    make_directory(dir / "EXE");
    std::string game = archive_of({"GAME.EXE"});
    write_file(dir / "game.lzh", game);
    RunResult r = run_tamoz(dir.path(), {"--json", "/E", "/T-", dir / "game.lzh"});
    EXPECT_NE(r.out.find("\"class\": \"EXE\", \"moved_to\": null, \"moved_to_path\": null, \"move_error\": \"outside\""),
              std::string::npos)
        << r.out;
    r = run_tamoz(dir.path(), {"/E", "/A", "/T-", dir / "game.lzh"});
    EXPECT_EQ(r.out, banner() + padded(dir / "game.lzh") + ":  " + blanks26 + "\n\t\t\tnot moved to EXE: the path leads out of it\n" +
                         closing(0, 1));
    EXPECT_EQ(read_file(dir / "game.lzh"), game);
    EXPECT_FALSE(exists(dir / "EXE/game.lzh"));
}

#if TAMOZ_POSIX  // the LD_PRELOAD shim
// A move the system refuses is said too: across file systems (a rename
// never copies) in plain words, otherwise in the system's own.
TEST(ClassMove, RefusalsOfTheSystemAreSaid) {
    struct {
        const char *fail, *line, *json;
    } cases[] = {
        {"rename-xdev", "\t\t\tnot moved to EXE: it is on another device\n", "\"move_error\": \"other-device\""},
        {"rename-rofs", "\t\t\tnot moved to EXE: Read-only file system\n", "\"move_error\": \"Read-only file system\""},
    };
    for (auto &c : cases) {
        TempDir dir;
        make_directory(dir / "EXE");
        write_file(dir / "a.lzh", archive_of({"GAME.EXE"}));
        RunOptions shim({"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, std::string("TAMOZ_FAIL=") + c.fail}, "");
        RunResult r = run_tamoz(dir.path(), {"/E", "/A", "/T-", "a.lzh"}, shim);
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + blanks26 + "\n" + c.line + closing(0, 1)) << c.fail;
        r = run_tamoz(dir.path(), {"--json", "/E", "/T-", "a.lzh"}, shim);
        EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
        EXPECT_TRUE(exists(dir / "a.lzh"));
        EXPECT_FALSE(exists(dir / "EXE/a.lzh"));
    }
}
#endif

// A "move to" line, and a line that says a move was refused, count toward
// the page: with /A, eleven such files fill 22 lines.
TEST(ClassMove, MoveLinesCountTowardThePage) {
    TempDir dir;
    make_directory(dir / "EXE");
    std::vector<std::string> args = {"/E", "/A", "/T-", "/P"};
    std::string lines;
    for (int i = 0; i < 12; ++i) {
        std::string name = "m" + std::to_string(10 + i) + ".lzh";
        write_file(dir / name, archive_of({"GAME.EXE"}));
        if (i % 2) write_file(dir / ("EXE/" + name), "taken");
        args.push_back(name);
        if (i == 11) lines += "  --more--\n";
        lines += padded(name) + ":  " + blanks26 + "\n" +
                 (i % 2 ? "\t\t\tnot moved to EXE: a file of that name is there\n" : "\t\t\tmove to EXE\n");
    }
    RunResult r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + lines + closing(0, 12));
}

#if TAMOZ_POSIX  // symbolic links
// The class directory must be a directory of its own, no symbolic link to
// another place, and only the file that was processed is moved: a symbolic
// link stays where it is (moved, a relative link would point nowhere).
TEST(ClassMove, SymbolicLinksAreNeverMovedOrFollowed) {
    TempDir dir;
    std::string game = archive_of({"GAME.EXE"});
    mkdir((dir / "outside").c_str(), 0755);
    mkdir((dir / "work").c_str(), 0755);
    ASSERT_EQ(symlink("../outside", (dir / "work/EXE").c_str()), 0);
    write_file(dir / "work/game.lzh", game);
    RunResult r = run_tamoz(dir / "work", {"/E", "/A", "/T-", "game.lzh"});
    const std::string refused = "\t\t\tnot moved to EXE: a link is in the way\n";
    EXPECT_EQ(r.out, banner() + padded("game.lzh") + ":  " + blanks26 + "\n" + refused + closing(0, 1));
    EXPECT_TRUE(exists(dir / "work/game.lzh"));
    EXPECT_FALSE(exists(dir / "outside/game.lzh"));

    mkdir((dir / "EXE").c_str(), 0755);
    write_file(dir / "real.lzh", game);
    ASSERT_EQ(symlink("real.lzh", (dir / "link.lzh").c_str()), 0);
    r = run_tamoz(dir.path(), {"/E", "/A", "/T-", "link.lzh"});
    EXPECT_EQ(r.out, banner() + padded("link.lzh") + ":  " + blanks26 + "\n" + refused + closing(0, 1));
    EXPECT_TRUE(exists(dir / "link.lzh"));
    EXPECT_FALSE(exists(dir / "EXE/link.lzh"));
    EXPECT_EQ(read_file(dir / "link.lzh"), game);
}


// Every directory below the class directory is opened without following a
// link: for sub/game.lzh a link EXE/sub -> ../../outside would take the file
// out of the tree. The dry run says the same.
TEST(ClassMove, NoLinkBelowTheClassDirectory) {
    TempDir dir;
    std::string game = archive_of({"GAME.EXE"});
    for (const char *d : {"outside", "work", "work/EXE", "work/sub", "work/EXE/deep", "work/deep", "work/deep/er"})
        make_directory(dir / d);
    ASSERT_EQ(symlink("../../outside", (dir / "work/EXE/sub").c_str()), 0);
    ASSERT_EQ(symlink("../../../outside", (dir / "work/EXE/deep/er").c_str()), 0);
    write_file(dir / "work/sub/game.lzh", game);
    write_file(dir / "work/deep/er/game.lzh", game);
    for (const char *dry : {"/N", "/N-"}) {
        RunResult r = run_tamoz(dir / "work", {"--json", "/E", "/T-", dry, "sub/game.lzh", "deep/er/game.lzh"});
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        size_t at = 0, links = 0;
        while ((at = r.out.find("\"moved_to\": null, \"moved_to_path\": null, \"move_error\": \"link\"", at)) != std::string::npos)
            ++links, ++at;
        EXPECT_EQ(links, 2u) << dry << "\n" << r.out;
    }
    RunResult r = run_tamoz(dir / "work", {"/E", "/A", "/T-", "sub/game.lzh"});
    EXPECT_EQ(r.out, banner() + padded("sub/game.lzh") + ":  " + blanks26 + "\n\t\t\tnot moved to EXE: a link is in the way\n" +
                         closing(0, 1));
    EXPECT_EQ(read_file(dir / "work/sub/game.lzh"), game);
    EXPECT_EQ(read_file(dir / "work/deep/er/game.lzh"), game);
    EXPECT_FALSE(exists(dir / "outside/game.lzh"));
    // A real directory there takes the file.
    ASSERT_EQ(remove((dir / "work/EXE/sub").c_str()), 0);
    make_directory(dir / "work/EXE/sub");
    r = run_tamoz(dir / "work", {"/E", "/A", "/T-", "sub/game.lzh"});
    EXPECT_EQ(r.out, banner() + padded("sub/game.lzh") + ":  " + blanks26 + "\n\t\t\tmove to EXE\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "work/EXE/sub/game.lzh"), game);
}

#endif

}  // namespace
