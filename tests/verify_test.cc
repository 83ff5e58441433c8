// /V end to end: every entry's data checked, and the check that comes before
// every cut, with or without /V.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

using fixture::Entry;

const int64_t old_mtime = 946684800;  // 2000-01-01 00:00:00 UTC
const std::string stamped = stamp_set(Entry().stamp);

Entry named(const std::string &name, const std::string &data = "data") {
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}

struct Case {
    const char *what;
    std::string bytes;
    std::string report;     // behind the padded name, up to the line's end
    std::string below;      // the lines below the file's line
    bool changed;           // the file was cut and stamped
};

TEST(Verify, EachEntrysDataIsChecked) {
    Entry bad_crc = named("BAD.EXE");
    bad_crc.crc = 0x1111;
    Entry stored_short = named("SHORT.TXT");
    stored_short.original_size = 9;
    Entry unknown = named("LZS.EXE");
    unknown.method = "-lh9-";
    Entry truncated = named("CUT.TXT");
    truncated.packed_size = truncated.original_size = 100;
    std::string good = fixture::level0(named("GOOD.EXE")) + fixture::level2(named("DOC.TXT"));
    std::string dusty = good + fixture::end_marker() + "dust";
    int64_t n = static_cast<int64_t>(dusty.size());
    Case cases[] = {
        {"sound", dusty, ":  " + cut(n, n - 4) + stamped, "", true},
        {"method not checked", fixture::level1(unknown) + fixture::end_marker() + "dust",
         ":  " + cut(43, 39) + stamped, "", true},
        {"CRC", good + fixture::level0(bad_crc) + fixture::end_marker() + "dust", ":  data?      1 damaged      ",
         "\t\t\tBAD.EXE: CRC mismatch: stored 1111, computed 06A8\n", false},
        {"two faults", fixture::level0(bad_crc) + fixture::level1(stored_short) + fixture::end_marker(),
         ":  data?      2 damaged      ",
         "\t\t\tBAD.EXE: CRC mismatch: stored 1111, computed 06A8\n"
         "\t\t\tSHORT.TXT: data ends early: 4 of 9 bytes\n", false},
        {"file ends inside the data", fixture::level2(truncated), ":  -? internal error or broken archive",
         "\t\t\tCUT.TXT: data ends early: 4 of 100 bytes\n", false},
    };
    for (const Case &c : cases) {
        for (bool verify : {false, true}) {
            TempDir dir;
            make_directory(dir / "EXE");
            write_file(dir / "a.lzh", c.bytes);
            set_mtime(dir / "a.lzh", old_mtime);
            std::vector<std::string> args = {"/A", "/E", "a.lzh"};
            if (verify) args.push_back("/V");
            RunResult r = run_tamoz(dir.path(), args);
            if (!verify) {  // the same archive without /V: only the headers count
                if (c.changed) {
                    EXPECT_EQ(r.out, banner() + padded("a.lzh") + c.report + "\n\t\t\tmove to EXE\n" + closing(1, 1)) << c.what;
                }
                EXPECT_EQ(r.status, 0) << c.what;
                continue;
            }
            if (c.changed) {
                EXPECT_EQ(r.out, banner() + padded("a.lzh") + c.report + "\n\t\t\tmove to EXE\n" + closing(1, 1)) << c.what;
                EXPECT_EQ(r.status, 0) << c.what;
                EXPECT_TRUE(exists(dir / "EXE/a.lzh")) << c.what;
            } else {
                EXPECT_EQ(r.out, banner() + padded("a.lzh") + c.report + "\n" + c.below + closing(0, 1)) << c.what;
                EXPECT_EQ(r.status, 2) << c.what;
                EXPECT_EQ(read_file(dir / "a.lzh"), c.bytes) << c.what;  // not cut, not moved
                EXPECT_EQ(get_mtime(dir / "a.lzh"), old_mtime) << c.what;
            }
        }
    }
}

TEST(Verify, ListingRowsEndWithTheirCheck) {
    TempDir dir;
    Entry bad = named("BAD.TXT");
    bad.crc = 0x1111;
    Entry directory = named("SUB", "");
    directory.method = "-lhd-";
    write_file(dir / "a.lzh", fixture::level0(named("A.TXT")) + fixture::level0(directory) + fixture::level0(bad) +
                                  fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/A2", "/V", "/T-", "a.lzh"});
    EXPECT_NE(r.out.find(" 5:A.TXT  [ok]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 3:SUB  [none]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 7:BAD.TXT  [crc]\n"), std::string::npos) << r.out;
    r = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"});  // without /V the rows are as they were
    EXPECT_NE(r.out.find(" 5:A.TXT\n"), std::string::npos) << r.out;
}

TEST(Verify, ManyDamagedEntriesAreSummedUpBelowAHundredLines) {
    TempDir dir;
    std::string bytes;
    Entry bad = named("BAD.TXT");
    bad.crc = 0x1111;
    for (int i = 0; i < 103; ++i) bytes += fixture::level0(bad);
    write_file(dir / "a.lzh", bytes + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/V", "/P-", "a.lzh"});
    EXPECT_NE(r.out.find(":  data?    103 damaged      \n"), std::string::npos) << r.out;
    size_t lines = 0;
    for (size_t at = r.out.find("\t\t\tBAD.TXT: "); at != std::string::npos; at = r.out.find("\t\t\tBAD.TXT: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 100u);
    EXPECT_NE(r.out.find("\t\t\tand 3 more damaged entries\n"), std::string::npos);
}

// A cut is final: the last entry's data is checked before it, with or
// without /V. A size damaged by one bit puts the "end marker" on a zero
// inside that entry's data, and the rest of its data would be cut as dust.
TEST(Verify, NoCutBehindALastEntryWhoseDataFails) {
    Entry damaged = named("GAME.EXE", std::string("abc") + '\0' + "defgh");
    damaged.packed_size = 3;  // was 8
    Entry bad_crc = named("GAME.EXE");
    bad_crc.crc = 0x1111;
    struct {
        const char *what;
        std::string bytes;
        int64_t dust;
    } cases[] = {
        {"size damaged", fixture::level0(damaged), 5},
        {"CRC wrong", fixture::level0(bad_crc) + fixture::end_marker() + "dust", 4},
    };
    for (auto &c : cases) {
        for (const char *option : {"/T", "/I"}) {
            TempDir dir;
            make_directory(dir / "EXE");
            write_file(dir / "a.lzh", c.bytes);
            set_mtime(dir / "a.lzh", old_mtime);
            RunResult r = run_tamoz(dir.path(), {"/A", "/E", option, "a.lzh"});
            char field[40];
            snprintf(field, sizeof field, "crc?  %6lld Bytes over   ", static_cast<long long>(c.dust));
            // The stamp step runs as after a kept tail; the file is not moved.
            EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + field + stamped + "\n" + closing(0, 1)) << c.what;
            EXPECT_EQ(read_file(dir / "a.lzh"), c.bytes) << c.what;
            EXPECT_FALSE(exists(dir / "EXE/a.lzh")) << c.what;
        }
    }
}

// /N /V is the check of read-only media: what the real run would refuse as
// read-only (the owner write bit; on Windows the read-only attribute) is
// read, checked and reported, and never changed.
TEST(Verify, DryRunChecksReadOnlyFiles) {
    TempDir dir;
    make_directory(dir / "EXE");
    Entry bad = named("BAD.EXE");
    bad.crc = 0x1111;
    std::string sound = fixture::level0(named("GAME.EXE")) + fixture::end_marker() + "dust";
    std::string damaged = fixture::level0(bad) + fixture::end_marker();
    write_file(dir / "sound.lzh", sound);
    write_file(dir / "damaged.lzh", damaged);
    for (const char *name : {"sound.lzh", "damaged.lzh"}) {
        set_mtime(dir / name, old_mtime);
        make_read_only(dir / name);
    }
    auto before = snapshot(dir.path());
    RunResult r = run_tamoz(dir.path(), {"/N", "/V", "/A", "/E", "sound.lzh", "damaged.lzh"});
    int64_t n = static_cast<int64_t>(sound.size());
    EXPECT_EQ(r.out, banner() + padded("sound.lzh") + ":  " + cut(n, n - 4) + "   read-only: not changed\n" +
                         padded("damaged.lzh") + ":  data?      1 damaged      \n" +
                         "\t\t\tBAD.EXE: CRC mismatch: stored 1111, computed 06A8\n" + closing(1, 2) +
                         "dry run (/N): nothing was changed\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshot(dir.path()), before);
    // Without /V, and for the real run, a read-only file stays refused.
    for (auto args : {std::vector<std::string>{"/N", "/A", "sound.lzh"}, std::vector<std::string>{"/V", "/A", "sound.lzh"}}) {
        r = run_tamoz(dir.path(), args);
        EXPECT_NE(r.out.find(padded("sound.lzh") + "   can't open     \n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Verify, DryRunChangesNothing) {
    TempDir dir;
    make_directory(dir / "EXE");
    write_file(dir / "a.lzh", fixture::level0(named("GAME.EXE")) + fixture::end_marker() + "dust");
    set_mtime(dir / "a.lzh", old_mtime);
    auto before = snapshot(dir.path());
    RunResult r = run_tamoz(dir.path(), {"/N", "/V", "/A", "/E", "a.lzh"});
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + cut(41, 37) + stamped + "\n\t\t\tmove to EXE\n" + closing(1, 1) +
                         "dry run (/N): nothing was changed\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace

namespace {

// jlha's archive of A.TXT (-lh5-, its stream whole) and B.TXT (stored), level 0.
std::string two_entries() { return read_file(std::string(TAMOZ_SOURCE_DIR) + "/tests/data/jlha-two-lh5.lzh"); }

// A level-0/1 header at `at` with its compressed size raised by `more`,
// its checksum made to match: damage that the header alone cannot show.
std::string size_raised(std::string bytes, size_t at, uint32_t more) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + 7 + i]);
    bytes.replace(at + 7, 4, fixture::le32(size + more));
    unsigned sum = 0;
    for (size_t i = at + 2; i < at + 2 + static_cast<unsigned char>(bytes[at]); ++i) sum += static_cast<unsigned char>(bytes[i]);
    bytes[at + 1] = static_cast<char>(sum);
    return bytes;
}

const uint32_t a_stamp = 0x26221882;  // A.TXT's stamp in the header

}  // namespace

// The end is where the data ends: a last entry whose stream stops before its
// compressed size is used up (more than the one byte an encoder leaves), or
// an empty entry that states compressed bytes, keeps the dust as siz?; a
// header that begins before the end the walk found and reaches past it
// keeps it as lzh?. With and without /V; the stamp step runs, nothing is
// cut or moved.
TEST(Verify, NoCutBeforeTheDataEnds) {
    std::string two = two_entries();
    ASSERT_EQ(two.size(), 6658u);
    std::string a_alone = two.substr(0, 6608);
    Entry directory = named("SUB", "");
    directory.method = "-lhd-";
    directory.packed_size = 5;
    struct {
        const char *what;
        std::string bytes;
        std::string field;
        uint32_t stamp;
    } cases[] = {
        // The walk lands on a zero inside B's header, 8 bytes into it.
        {"a size raised by 8, B behind", size_raised(two, 0, 8), "lzh?      41 Bytes over   ", a_stamp},
        {"a size raised by 8, dust behind", size_raised(a_alone + std::string("\0" "1234567\0" "dust", 13), 0, 8),
         "siz?       4 Bytes over   ", a_stamp},
        {"a directory of 5 compressed bytes", fixture::level0(directory) + std::string("\0" "abcd\0" "xy", 8),
         "siz?       2 Bytes over   ", directory.stamp},
    };
    for (auto &c : cases) {
        for (const char *option : {"/T", "/V"}) {
            TempDir dir;
            make_directory(dir / "EXE");
            write_file(dir / "a.lzh", c.bytes);
            set_mtime(dir / "a.lzh", old_mtime);
            RunResult r = run_tamoz(dir.path(), {"/A", "/E", option, "a.lzh"});
            EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + c.field + stamp_set(c.stamp) + "\n" + closing(0, 1))
                << c.what << " " << option;
            EXPECT_EQ(read_file(dir / "a.lzh"), c.bytes) << c.what;
            EXPECT_FALSE(exists(dir / "EXE/a.lzh")) << c.what;
        }
    }
    // JSON: the dust kept for the size.
    TempDir dir;
    write_file(dir / "a.lzh", cases[1].bytes);
    RunResult r = run_tamoz(dir.path(), {"--json", "a.lzh"});
    EXPECT_NE(r.out.find("\"dust\": 4, \"dust_action\": \"kept-size\""), std::string::npos) << r.out;
}

// /V tells an entry's unused compressed bytes in the /A2 row and in JSON,
// also where nothing is cut.
TEST(Verify, UnusedBytesAreShown) {
    TempDir dir;
    write_file(dir / "a.lzh", size_raised(two_entries().substr(0, 6608) + std::string("\0" "1234567\0", 9), 0, 8));
    RunResult r = run_tamoz(dir.path(), {"/A2", "/V", "/T-", "a.lzh"});
    EXPECT_NE(r.out.find(" 5:A.TXT  [ok, 8 bytes unused]\n"), std::string::npos) << r.out;
    r = run_tamoz(dir.path(), {"/A2", "/V", "/T-", "--json", "a.lzh"});
    EXPECT_NE(r.out.find("\"check\": \"ok\", \"past_damage\": false, \"unused_bytes\": 8}"), std::string::npos) << r.out;
    write_file(dir / "b.lzh", two_entries());
    r = run_tamoz(dir.path(), {"/A2", "/V", "/T-", "b.lzh"});
    EXPECT_NE(r.out.find(" 5:A.TXT  [ok]\n"), std::string::npos) << r.out;
}
