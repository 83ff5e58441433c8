// /R end to end: the new file that holds every sound entry of a broken
// archive, its name, time and report, and the original that never changes.
#include <gtest/gtest.h>
#if TAMOZ_POSIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/crc16.h"
#include "support.h"

namespace {

using fixture::Entry;

const int64_t old_mtime = 946684800;  // 2000-01-01 00:00:00 UTC

Entry entry(const std::string &name, const std::string &data, uint32_t stamp) {
    Entry e;
    e.name = name;
    e.data = data;
    e.stamp = stamp;
    return e;
}

// Three sound entries at levels 0, 1 and 2 (with its header's CRC), the
// second the newest.
const uint32_t stamp_a = fixture::dos(1994, 5, 6, 7, 8, 10), stamp_b = fixture::dos(1996, 11, 12, 13, 14, 16);
const std::string entry_a = fixture::level0(entry("A.TXT", "first entry's data", stamp_a));
const std::string entry_b = fixture::level1(entry("B.EXE", "second entry's data", stamp_b));
const std::string entry_c = fixture::level2_with_crc(entry("C.DOC", "third", 788918400), {std::string("\1C.DOC")});

std::string flipped(std::string bytes, size_t at, int bit = 0) {
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
    return bytes;
}

std::string lost_bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte lost" : " bytes lost"); }

// The broken archives of the report's cases, each with what the salvage keeps.
struct Broken {
    const char *what;
    std::string bytes;
    std::string field;  // the file's line behind the kind mark
    std::string below;  // the lines below it that /V gives
    std::string kept;   // the salvaged file's bytes, "" for none
    int64_t lost;
    std::string lost_entries = "";  // the line below the salvage's that names them
};

std::vector<Broken> broken_archives() {
    std::string bad_b = flipped(entry_b, 2);  // its method id
    std::string damaged_b = flipped(entry_b, entry_b.size() - 3);  // its data
    std::string hopeless_b = flipped(damaged_b, 1);  // its checksum too: nothing proves its fields
    std::string marker = fixture::end_marker();
    int64_t b = static_cast<int64_t>(entry_b.size());
    return {
        {"a broken header", entry_a + bad_b + entry_c + marker, "broken file? (-3)", "", entry_a + entry_c + marker, b},
        {"damaged data", entry_a + damaged_b + entry_c + marker, "data?      1 damaged      ",
         "\t\t\tB.EXE: CRC mismatch: stored 319A, computed F1CB\n", entry_a + entry_c + marker, b,
         "\t\t\tlost: B.EXE (19 bytes of data damaged)\n"},
        {"cut inside the data", entry_a + entry_b.substr(0, entry_b.size() - 5), "-? internal error or broken archive",
         "\t\t\tB.EXE: data ends early: 14 of 19 bytes\n", entry_a + marker, b - 5},
        {"cut inside a header", entry_a + entry_b.substr(0, 10), "broken file? (-7)", "", entry_a + marker, 10},
        {"no sound entry", hopeless_b + marker, "broken file? (-7)", "", "", b + 1},
    };
}

// The file's line and the salvage's line below it, for each case.
TEST(Salvage, ReportLines) {
    for (const Broken &c : broken_archives()) {
        for (bool dry_run : {false, true}) {
            TempDir dir;
            write_file(dir / "a.lzh", c.bytes);
            set_mtime(dir / "a.lzh", old_mtime);
            auto before = snapshot(dir.path());
            std::vector<std::string> args = {"/R", "/A", "a.lzh"};
            if (dry_run) args.insert(args.begin(), "/N");
            RunResult r = run_tamoz(dir.path(), args);
            std::string said = c.kept.empty() ? "nothing could be saved"
                                              : std::string(dry_run ? "would save" : "saved") + " " +
                                                    (c.kept.size() == entry_a.size() + 1 ? "1 entry" : "2 entries") +
                                                    " into a.salvaged.lzh, " + lost_bytes(c.lost);
            EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + c.field + "\n" + c.below + "\t\t\t" + said + "\n" +
                                 c.lost_entries + closing(0, 1) + (dry_run ? "dry run (/N): nothing was changed\n" : ""))
                << c.what;
            EXPECT_EQ(r.status, 2) << c.what;  // as with /V: the file needs attention
            auto after = snapshot(dir.path());
            if (!dry_run && !c.kept.empty()) {
                EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), c.kept) << c.what;
                after.erase("a.salvaged.lzh");
            }
            EXPECT_EQ(after, before) << c.what;  // the original as it was; with /N nothing written
        }
    }
}

// /A2: the rows of the entries that the walk did not reach come below the
// file's line, marked.
TEST(Salvage, ListingShowsTheEntriesFoundPastTheDamage) {
    TempDir dir;
    write_file(dir / "a.lzh", entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/R", "/A2", "/T-", "a.lzh"});
    int64_t c_at = static_cast<int64_t>(entry_a.size() + entry_b.size());
    char row_c[120];
    snprintf(row_c, sizeof row_c, "%7lld%7lld%7lld      5      5 M20 ", static_cast<long long>(c_at),
             static_cast<long long>(c_at + 39), static_cast<long long>(c_at + 44));
    std::string out = r.out;
    EXPECT_NE(out.find(" 5:A.TXT  [ok]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("broken file? (-3)\n" + std::string(row_c)), std::string::npos) << out;
    EXPECT_NE(out.find(" 5:C.DOC  [ok] [past the damage]\n\t\t\tsaved 2 entries into a.salvaged.lzh, " +
                       lost_bytes(static_cast<int64_t>(entry_b.size())) + "\n"),
              std::string::npos)
        << out;
}

// A sound archive gets no copy, and /R changes nothing of what the run does
// to it: its dust is cut, its time set, it is moved. A file without its end
// marker whose entries are all sound has nothing to rescue either.
TEST(Salvage, SoundArchivesAreHandledAsWithoutIt) {
    std::string sound = entry_a + entry_b + fixture::end_marker();
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {{"dust", sound + "dust"}, {"no dust", sound}, {"no end marker", entry_a + entry_b}};
    for (auto &c : cases) {
        std::string outputs[2];
        std::map<std::string, std::string> trees[2];
        for (int salvage = 0; salvage < 2; ++salvage) {
            TempDir dir;
            make_directory(dir / "EXE");
            write_file(dir / "a.lzh", c.bytes);
            set_mtime(dir / "a.lzh", old_mtime);
            std::vector<std::string> args = {"/V", "/A", "/E", "a.lzh"};
            if (salvage) args[0] = "/R";
            outputs[salvage] = run_tamoz(dir.path(), args).out;
            trees[salvage] = snapshot(dir.path());
        }
        EXPECT_EQ(outputs[1], outputs[0]) << c.what;
        EXPECT_EQ(trees[1], trees[0]) << c.what;
    }
}

// A name that is taken is never written over, whatever has it; /N says so too.
TEST(Salvage, NeverOverwrites) {
    std::string broken = entry_a + flipped(entry_b, 2) + fixture::end_marker();
    for (const char *there : {"file", "link", "directory"}) {
        for (bool dry_run : {false, true}) {
            TempDir dir;
            write_file(dir / "GAMES.LZH", broken);
            if (std::string(there) == "file") write_file(dir / "GAMES.salvaged.lzh", "precious");
            if (std::string(there) == "directory") make_directory(dir / "GAMES.salvaged.lzh");
            if (std::string(there) == "link" && !make_directory_link(dir / "GAMES.salvaged.lzh", "nowhere"))
                continue;
            auto before = snapshot(dir.path());
            std::vector<std::string> args = {"/R", "/A", "GAMES.LZH"};
            if (dry_run) args.insert(args.begin(), "/N");
            RunResult r = run_tamoz(dir.path(), args);
            EXPECT_NE(r.out.find(":  broken file? (-3)\n\t\t\tnot saved: a file GAMES.salvaged.lzh is there\n"),
                      std::string::npos)
                << there << r.out;
            EXPECT_EQ(snapshot(dir.path()), before) << there;
        }
    }
}

// The new file's name: the original's without its last extension, in its
// directory, unless another file there could come to that name: then the
// whole name (GAME.EXE.salvaged.lzh beside GAME.LZH's GAME.salvaged.lzh); the
// program of a self-extractor is not copied.
TEST(Salvage, NameAndPlace) {
    std::string program = "MZ" + std::string(1000, 'x');
    std::string broken = entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    TempDir dir;
    make_directory(dir / "sub");
    make_directory(dir / "EXE");
    make_directory(dir / "sub/EXE");
    write_file(dir / "sub/SETUP.EXE", program + broken);
    write_file(dir / "sub/.hidden", broken);
    write_file(dir / "sub/a.b.lzh", broken);
    write_file(dir / "sub/noext", broken);
    write_file(dir / "sub/\u30b2\u30fc\u30e0.LZH", broken);  // (on Windows through its UTF-16 services)
    write_file(dir / "sub/GAME.LZH", broken);  // a BBS upload's pair
    write_file(dir / "sub/GAME.EXE", program + broken);
    write_file(dir / "sub/TWO.LZH", broken);  // two archives of one stem
    write_file(dir / "sub/two.lha", broken);
    write_file(dir / "sub/README", broken);   // a file named as another's stem
    write_file(dir / "sub/README.LZH", broken);
    RunResult r = run_tamoz(dir.path(), {"/R", "/E", "/S", "/P-", "sub"});
    run_tamoz(dir.path(), {"/R", "sub/.hidden"});  // (no pattern matches it)
    std::string kept = entry_a + entry_c + fixture::end_marker();
    for (const char *name : {"sub/SETUP.salvaged.lzh", "sub/.hidden.salvaged.lzh", "sub/a.b.salvaged.lzh",
                             "sub/noext.salvaged.lzh", "sub/\u30b2\u30fc\u30e0.salvaged.lzh", "sub/GAME.salvaged.lzh",
                             "sub/GAME.EXE.salvaged.lzh", "sub/TWO.LZH.salvaged.lzh", "sub/two.lha.salvaged.lzh",
                             "sub/README.salvaged.lzh", "sub/README.LZH.salvaged.lzh"})
        EXPECT_EQ(read_file(dir / name), kept) << name << r.out;
    EXPECT_EQ(read_file(dir / "sub/SETUP.EXE"), program + broken);
    EXPECT_NE(r.out.find("sub" + std::string(1, TAMOZ_POSIX ? '/' : '\\') + "SETUP.salvaged.lzh"), std::string::npos)
        << r.out;
    // Neither the original nor the new file is moved.
    EXPECT_EQ(snapshot(dir / "EXE"), (std::map<std::string, std::string>{}));
    EXPECT_EQ(snapshot(dir / "sub/EXE"), (std::map<std::string, std::string>{}));
}

// --salvage-to DIR: the copies go below DIR, each argument's path kept
// there and its directories made (an absolute one without its root); with
// /N nothing is made. It turns /R on.
TEST(Salvage, SalvageTo) {
    std::string broken = entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    std::string kept = entry_a + entry_c + fixture::end_marker();
    for (bool dry_run : {false, true}) {
        TempDir dir;
        make_directory(dir / "old");
        make_directory(dir / "old/GAMES");
        write_file(dir / "old/GAMES/GAME.LZH", broken);
        write_file(dir / "ONE.LZH", broken);
        std::vector<std::string> args = {"/A", "--salvage-to=out", "old/GAMES/GAME.LZH", "ONE.LZH"};
        if (dry_run) args.insert(args.begin(), "/N");
        RunResult r = run_tamoz(dir.path(), args);
        std::string sep(1, TAMOZ_POSIX ? '/' : '\\');
        EXPECT_NE(r.out.find(std::string(dry_run ? "would save" : "saved") + " 2 entries into out" + sep +
                             "old/GAMES/GAME.salvaged.lzh"),  // (the argument's path as it was typed)
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("into out" + sep + "ONE.salvaged.lzh"), std::string::npos) << r.out;
        EXPECT_EQ(exists(dir / "out"), !dry_run);
        if (!dry_run) {
            EXPECT_EQ(read_file(dir / "out/old/GAMES/GAME.salvaged.lzh"), kept);
            EXPECT_EQ(read_file(dir / "out/ONE.salvaged.lzh"), kept);
        }
        EXPECT_FALSE(exists(dir / "old/GAMES/GAME.salvaged.lzh"));
    }
}

// The new file's time is the newest kept entry's, by the rules of /T and /T2;
// a damaged entry's time does not count.
TEST(Salvage, TimeOfTheNewestKeptEntry) {
    uint32_t future = fixture::dos(2099, 1, 2, 3, 4, 6);
    std::string newest_damaged = flipped(fixture::level0(entry("NEW.TXT", "newest", fixture::dos(2010, 1, 1, 0, 0, 0))), 2);
    std::string in_future = fixture::level0(entry("LATER.TXT", "later", future));
    struct {
        const char *what, *option;
        std::string bytes;
        int64_t mtime;   // -1: not set (the time of the writing)
        bool future_said;
    } cases[] = {
        {"newest kept", "/T", entry_a + newest_damaged + entry_b + fixture::end_marker(), 847804456, false},
        {"off", "/T-", entry_a + newest_damaged + entry_b + fixture::end_marker(), -1, false},
        {"future", "/T", entry_a + newest_damaged + in_future + fixture::end_marker(), -1, true},
        {"future with /T2", "/T2", entry_a + newest_damaged + in_future + fixture::end_marker(), 4071006246, false},
    };
    for (auto &c : cases) {
        TempDir dir;
        write_file(dir / "a.lzh", c.bytes);
        RunResult r = run_tamoz(dir.path(), {"/R", "/A", c.option, "a.lzh"});
        ASSERT_TRUE(exists(dir / "a.salvaged.lzh")) << c.what << r.out;
        int64_t mtime = get_mtime(dir / "a.salvaged.lzh");
        if (c.mtime >= 0)
            EXPECT_EQ(mtime, c.mtime) << c.what;
        else
            EXPECT_GT(mtime, 1700000000) << c.what;  // a time of its making, not an entry's
        EXPECT_EQ(r.out.find("; the newest entry's time lies in the future: not given to it\n") != std::string::npos,
                  c.future_said)
            << c.what << r.out;
    }
}

// A level-1 header whose extended headers claim more bytes than its sizes
// give the entry: it does not lie whole in its range, and is not kept (a
// copy of that range would break where the extended headers run on).
TEST(Salvage, EntryWhoseExtendedHeadersRunPastItIsNotKept) {
    Entry e = entry("X.TXT", "", stamp_a);
    e.method = "-lh9-";  // not decoded: the header alone would decide
    e.packed_size = 2;
    std::string overlong = fixture::level1(e, {std::string("\x40") + std::string(40, 'u')});
    TempDir dir;
    write_file(dir / "a.lzh", entry_a + overlong + entry_c + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
    EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), entry_a + entry_c + fixture::end_marker()) << r.out;
}

// A level-2 header whose size ends before the end of its extended headers:
// the reader takes the end of their chain from the bytes behind the entry,
// which a copy would not have behind it. Such an entry is not kept.
TEST(Salvage, EntryThatReadsBytesBehindItIsNotKept) {
    Entry e = entry("DIR", "", 788918400);
    e.method = "-lhd-";
    std::string short_total = fixture::level2(e);
    short_total.replace(0, 2, fixture::le16(static_cast<unsigned>(short_total.size() - 2)));  // the chain's 0 lies behind it
    TempDir dir;
    write_file(dir / "a.lzh", entry_a + flipped(entry_b, 2) + short_total + std::string(2, '\0'));
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
    EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), entry_a + fixture::end_marker()) << r.out;
}

// An entry whose method is not decoded is kept on its header alone, and said so.
TEST(Salvage, UncheckedEntriesAreKeptAndSaid) {
    Entry lz = entry("OLD.LZS", "not decoded", stamp_a);
    lz.method = "-lh9-";
    std::string kept = fixture::level0(lz);
    TempDir dir;
    write_file(dir / "a.lzh", kept + flipped(entry_b, 2) + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
    EXPECT_NE(r.out.find("\t\t\tsaved 1 entry (1 not checked: method not decoded) into a.salvaged.lzh, " +
                         lost_bytes(static_cast<int64_t>(entry_b.size() + 1)) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), kept + fixture::end_marker());
}

// With /X the salvage takes LArc's and PMarc's entries and level-3 headers as
// the walk does; without it they are no entries of an LHa archive, and are lost.
TEST(Salvage, OtherArchiversAndLevelThreeWithX) {
    Entry larc = entry("L.TXT", "stored by LArc", stamp_a), pmarc = entry("P.TXT", "stored by PMarc", stamp_a);
    larc.method = "-lz4-";
    pmarc.method = "-pm0-";
    std::string l = fixture::level0(larc), p = fixture::level0(pmarc);
    std::string three = fixture::level3(entry("T.TXT", "level three", 788918400), {"\x01T.TXT"});
    std::string bytes = entry_a + flipped(entry_b, 2) + l + p + three + fixture::end_marker();
    for (bool x : {true, false}) {
        TempDir dir;
        write_file(dir / "a.lzh", bytes);
        std::vector<std::string> args = {"/R", "/A", "a.lzh"};
        if (x) args.insert(args.begin(), "/X");
        RunResult r = run_tamoz(dir.path(), args);
        std::string kept = x ? entry_a + l + p + three : entry_a;
        int64_t lost = static_cast<int64_t>(bytes.size() - kept.size() - (x ? 1 : 0));
        EXPECT_NE(r.out.find("saved " + std::string(x ? "4 entries" : "1 entry") + " into a.salvaged.lzh, " + lost_bytes(lost)),
                  std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), kept + fixture::end_marker()) << x;
        EXPECT_EQ(read_file(dir / "a.lzh"), bytes);
    }
}

// A tail that holds headers, of any size: the entries there are kept with the
// archive's, and the original is not cut or stamped.
TEST(Salvage, TailThatHoldsHeaders) {
    std::string first = entry_a + fixture::end_marker(), second = entry_b + entry_c + fixture::end_marker();
    for (size_t garbage : {10, 3000}) {
        TempDir dir;
        std::string between(garbage, 'g');
        write_file(dir / "a.lzh", first + between + second);
        set_mtime(dir / "a.lzh", old_mtime);
        RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
        char field[40];
        snprintf(field, sizeof field, "lzh?  %6lld Bytes over   ", static_cast<long long>(garbage + second.size()));
        // The first end marker is where the damage begins: lost with the garbage.
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + field + "\n\t\t\tsaved 3 entries into a.salvaged.lzh, " +
                             lost_bytes(static_cast<int64_t>(garbage + 1)) + "\n" + closing(0, 1));
        EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), entry_a + entry_b + entry_c + fixture::end_marker());
        EXPECT_EQ(read_file(dir / "a.lzh"), first + between + second);
        EXPECT_EQ(get_mtime(dir / "a.lzh"), old_mtime);
    }
}

// Behind an end marker, padding (0x00, 0x1A) is passed over, but a header's
// size byte, and its checksum, may be 0x1A too: an entry that begins with
// them is kept, whether padding stands before it or none.
TEST(Salvage, HeaderThatBeginsWithAPaddingByte) {
    std::string sized = fixture::level0(entry("D.TX", "fourth", stamp_a));  // a base header of 0x1A bytes
    std::string summed;                                                     // its checksum 0x1A as well
    for (uint32_t stamp = stamp_a; stamp < stamp_a + 512 && (summed.empty() || summed[1] != '\x1a'); ++stamp)
        summed = fixture::level0(entry("D.TX", "fourth", stamp));
    ASSERT_EQ(sized[0], '\x1a');
    ASSERT_EQ(summed.substr(0, 2), "\x1a\x1a");
    for (const std::string &second : {sized, summed, fixture::level1(entry("E", "fifth", stamp_a))}) {
        ASSERT_EQ(second[0], '\x1a');
        for (const std::string &between : {std::string(), std::string("\x1a\x1a"), std::string(3, '\0')}) {
            TempDir dir;
            std::string first = entry_a + fixture::end_marker() + between;
            write_file(dir / "a.lzh", first + second + fixture::end_marker());
            RunResult r = run_tamoz(dir.path(), {"/R", "a.lzh"});
            char field[40];
            snprintf(field, sizeof field, "lzh?  %6lld Bytes over   ", static_cast<long long>(between.size() + second.size() + 1));
            EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  " + field + "\n\t\t\tsaved 2 entries into a.salvaged.lzh, " +
                                 (between.empty() ? "nothing lost" : lost_bytes(static_cast<int64_t>(between.size()))) + "\n" +
                                 closing(0, 1))
                << second.size() << " " << between.size();
            EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), entry_a + second + fixture::end_marker());
        }
    }
}

// An archive inside another kind of file (a tar, a disk image, a mail) is
// not salvaged: what follows it there may be other archives' entries, and
// the file's bytes are its own. The line says so.
TEST(Salvage, NotInsideAnotherKindOfFile) {
    TempDir dir;
    std::string container = std::string(600, 't') + entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    write_file(dir / "mail.txt", container);
    auto before = snapshot(dir.path());
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "mail.txt"});
    EXPECT_EQ(r.out, banner() + padded("mail.txt") + "e  broken file? (-3)\n"
                                                      "\t\t\tnot saved: the archive lies inside another kind of file\n" +
                         closing(0, 1));
    EXPECT_EQ(snapshot(dir.path()), before);
    r = run_tamoz(dir.path(), {"--json", "/R", "mail.txt"});
    EXPECT_NE(r.out.find("\"salvage\": {\"file\": null, \"path\": null, \"entries\": 0, \"unchecked\": 0, \"mended\": [], "
                         "\"lost_bytes\": 0, \"lost\": [], \"lost_entries\": [], \"stamp_action\": null, \"error\": \"container\"}"),
              std::string::npos)
        << r.out;
}

// --json: "salvage" is null, or what the salvage did.
TEST(Salvage, Json) {
    TempDir dir;
    std::string bad_b = flipped(entry_b, 2);
    int64_t b_at = static_cast<int64_t>(entry_a.size()), c_at = b_at + static_cast<int64_t>(entry_b.size());
    write_file(dir / "a.lzh", entry_a + bad_b + entry_c + fixture::end_marker());
    std::string hopeless_b = flipped(flipped(entry_b, 1), entry_b.size() - 3);  // checksum and data
    write_file(dir / "none.lzh", hopeless_b + fixture::end_marker());
    write_file(dir / "sound.lzh", entry_a + fixture::end_marker());
    // B's checksum alone wrong: mended; C's data damaged: lost by name.
    write_file(dir / "mended.lzh", entry_a + flipped(entry_b, 1) + flipped(entry_c, entry_c.size() - 1) + fixture::end_marker());
    write_file(dir / "taken.lzh", entry_a + bad_b + fixture::end_marker());
    write_file(dir / "taken.salvaged.lzh", "");
    RunResult r = run_tamoz(dir.path(), {"--json", "/R", "/A2", "a.lzh", "none.lzh", "sound.lzh", "taken.lzh", "mended.lzh"});
    auto salvage_of = [&](const std::string &file) {
        size_t line = r.out.find("{\"file\": \"" + file + "\"");
        size_t at = r.out.find("\"salvage\": ", line), end = r.out.find(", \"result\": ", at);
        return line == std::string::npos || at == std::string::npos ? std::string() : r.out.substr(at + 11, end - at - 11);
    };
    char lost[80];
    snprintf(lost, sizeof lost, "\"lost_bytes\": %lld, \"lost\": [[%lld, %lld]]", static_cast<long long>(c_at - b_at),
             static_cast<long long>(b_at), static_cast<long long>(c_at));
    EXPECT_EQ(salvage_of("a.lzh"), "{\"file\": \"a.salvaged.lzh\", \"path\": {\"text\": \"a.salvaged.lzh\"}, \"entries\": 2, "
                                   "\"unchecked\": 0, \"mended\": [], " + std::string(lost) + ", \"lost_entries\": [], "
                                   "\"stamp_action\": \"set\", \"error\": null}");
    snprintf(lost, sizeof lost, "\"lost_bytes\": %lld, \"lost\": [[0, %lld]]", static_cast<long long>(bad_b.size() + 1),
             static_cast<long long>(bad_b.size() + 1));
    EXPECT_EQ(salvage_of("none.lzh"), "{\"file\": null, \"path\": null, \"entries\": 0, \"unchecked\": 0, \"mended\": [], " +
                                          std::string(lost) + ", \"lost_entries\": [], \"stamp_action\": null, \"error\": null}");
    snprintf(lost, sizeof lost, "\"lost_bytes\": %lld, \"lost\": [[%lld, %lld]]", static_cast<long long>(entry_c.size()),
             static_cast<long long>(c_at), static_cast<long long>(c_at + static_cast<int64_t>(entry_c.size())));
    EXPECT_EQ(salvage_of("mended.lzh"),
              "{\"file\": \"mended.salvaged.lzh\", \"path\": {\"text\": \"mended.salvaged.lzh\"}, \"entries\": 2, "
              "\"unchecked\": 0, \"mended\": [{\"name\": \"B.EXE\", \"start\": " + std::to_string(b_at) + ", \"mended\": "
              "[\"checksum\"], \"packed\": 19, \"reminder\": \"the data proves the sizes and the CRC; a name or time with a "
              "flipped bit cannot be told from a sound one\"}], " + std::string(lost) + ", \"lost_entries\": [{\"name\": "
              "\"C.DOC\", \"start\": " + std::to_string(c_at) + ", \"original\": 5}], \"stamp_action\": \"set\", \"error\": null}");
    EXPECT_EQ(read_file(dir / "mended.salvaged.lzh"), entry_a + entry_b + fixture::end_marker());
    EXPECT_EQ(salvage_of("sound.lzh"), "null");
    EXPECT_NE(salvage_of("taken.lzh").find("\"stamp_action\": null, \"error\": \"exists\"}"), std::string::npos) << r.out;
    // The entry found past the damage is in the listing, marked.
    EXPECT_NE(r.out.find("\"name\": \"C.DOC\", \"name_path\": {\"text\": \"C.DOC\"}, \"check\": \"ok\", \"past_damage\": true, \"unused_bytes\": 0}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name\": \"A.TXT\", \"name_path\": {\"text\": \"A.TXT\"}, \"check\": \"ok\", \"past_damage\": false, \"unused_bytes\": 0}"),
              std::string::npos)
        << r.out;
}

}  // namespace

// The salvage's line counts toward the page: eleven broken files fill 22 lines.
TEST(Salvage, LinesCountTowardThePage) {
    TempDir dir;
    std::vector<std::string> args = {"/R", "/P"};
    std::string lines;
    for (int i = 0; i < 12; ++i) {
        std::string name = "m" + std::to_string(10 + i) + ".lzh";
        write_file(dir / name, entry_a + flipped(entry_b, 2) + fixture::end_marker());
        args.push_back(name);
        if (i == 11) lines += "  --more--\n";
        lines += padded(name) + ":  broken file? (-3)\n\t\t\tsaved 1 entry into m" + std::to_string(10 + i) +
                 ".salvaged.lzh, " + lost_bytes(static_cast<int64_t>(entry_b.size() + 1)) + "\n";
    }
    RunResult r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + lines + closing(0, 12));
}

// A read-only original (its write bit, a read-only mount) is read and
// salvaged all the same: nothing of it is changed. A sound one is checked,
// as /N /V checks it, and not changed either.
TEST(Salvage, ReadOnlyOriginals) {
    TempDir dir;
    std::string broken = entry_a + flipped(entry_b, 2) + fixture::end_marker(), sound = entry_a + fixture::end_marker();
    write_file(dir / "broken.lzh", broken);
    write_file(dir / "sound.lzh", sound + "dust");
    for (const char *name : {"broken.lzh", "sound.lzh"}) {
        set_mtime(dir / name, old_mtime);
        make_read_only(dir / name);
    }
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "broken.lzh", "sound.lzh"});
    int64_t n = static_cast<int64_t>(sound.size() + 4);
    EXPECT_EQ(r.out, banner() + padded("broken.lzh") + ":  broken file? (-3)\n\t\t\tsaved 1 entry into broken.salvaged.lzh, " +
                         lost_bytes(static_cast<int64_t>(entry_b.size() + 1)) + "\n" + padded("sound.lzh") + ":  " +
                         cut(n, n - 4) + "   read-only: not changed\n" + closing(1, 2));
    EXPECT_EQ(read_file(dir / "broken.salvaged.lzh"), sound);
    EXPECT_EQ(read_file(dir / "broken.lzh"), broken);
    EXPECT_EQ(read_file(dir / "sound.lzh"), sound + "dust");
    EXPECT_EQ(get_mtime(dir / "sound.lzh"), old_mtime);
}

#if TAMOZ_POSIX
// Nor its status-change time: a read-only original is never cut, so the
// times that a cut gives back are not set on it either.
TEST(Salvage, ReadOnlyOriginalKeepsItsChangeTime) {
    TempDir dir;
    std::string path = dir / "sound.lzh";
    write_file(path, entry_a + fixture::end_marker() + "dust");
    make_read_only(path);
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    RunResult r = run_tamoz(dir.path(), {"/R", "sound.lzh"});
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(r.out.find("read-only: not changed"), std::string::npos) << r.out;
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// The original keeps even its access time, where the system lets the program
// read so (here, as root or its owner).
TEST(Salvage, OriginalKeepsItsAccessTime) {
    TempDir dir;
    if (!reads_set_access_times(dir.path())) GTEST_SKIP() << "the file system here keeps no access times";
    std::string broken = entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    write_file(dir / "a.lzh", broken);
    age_access_time(dir / "a.lzh");
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
    EXPECT_TRUE(exists(dir / "a.salvaged.lzh")) << r.out;
    EXPECT_EQ(get_atime(dir / "a.lzh"), aged_access_time);
    EXPECT_EQ(get_mtime(dir / "a.lzh"), 1500000000);
}

// A write that fails (a full disk, a flush, the time or the name refused)
// leaves no new file and no temporary one behind, and the line gives the
// system's words: into an unnamed file, and into a named one where the file
// system makes no unnamed ones.
TEST(Salvage, FailedWritesLeaveNothingBehind) {
    std::string broken = entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    struct {
        const char *fail, *from, *words;
    } cases[] = {
        {"write", "0", "No space left on device"},
        {"write", "30", "No space left on device"},  // a first part written
        {"fsync", "0", "Input/output error"},
        {"futimens", "0", "Input/output error"},  // the copy's time refused
        {"rename-rofs", "0", "Read-only file system"},
    };
    for (auto &c : cases) for (const char *named : {"", ",tmpfile"}) {
        TempDir dir;
        write_file(dir / "a.lzh", broken);
        set_mtime(dir / "a.lzh", old_mtime);
        auto before = snapshot(dir.path());
        RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"},
                                {{"TZ=UTC0", std::string("LD_PRELOAD=") + FAIL_SHIM,
                                  std::string("TAMOZ_FAIL=") + c.fail + named, std::string("TAMOZ_FAIL_FROM=") + c.from},
                                 ""});
        EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  broken file? (-3)\n\t\t\tnot saved into a.salvaged.lzh: " + c.words +
                             "\n" + closing(0, 1))
            << c.fail;
        EXPECT_EQ(snapshot(dir.path()), before) << c.fail;
    }
}

// A real full disk: a file system too small for the copy.
TEST(Salvage, FullFileSystem) {
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a private mount here";
    TempDir dir;
    std::string big = fixture::level0(entry("BIG.TXT", std::string(70000, 'b'), stamp_a));
    std::string broken = big + flipped(entry_b, 2) + fixture::end_marker();
    write_file(dir / "a.lzh", broken);
    make_directory(dir / "small");
    RunOptions small;
    small.shell = "unshare -m sh -c 'mount -t tmpfs -o size=100k tmpfs small && cp a.lzh small/ && cd small && \"$@\";"
                  " ls -a > ../listing; cmp -s a.lzh ../a.lzh && echo same >> ../listing' sh \"$@\"";
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"}, small);
    if (!exists(dir / "listing")) GTEST_SKIP() << "mounting failed: " << r.err;
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  broken file? (-3)\n\t\t\tnot saved into a.salvaged.lzh: "
                                                   "No space left on device\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "listing"), ".\n..\na.lzh\nsame\n");
}

// Read-only media (a CD-ROM, a share mounted read-only): the copy cannot be
// written beside the original, and --salvage-to puts it below another
// directory, the argument's path kept there, its directories made.
TEST(Salvage, OffReadOnlyMedia) {
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a private mount here";
    TempDir dir;
    std::string broken = entry_a + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    make_directory(dir / "cd");
    make_directory(dir / "cd/GAMES");
    write_file(dir / "cd/GAMES/GAME.LZH", broken);
    RunOptions cdrom;
    cdrom.shell = "unshare -m sh -c 'mount --bind cd cd && mount -o remount,ro,bind cd && \"$@\"; "
                  "touch cd/x 2>/dev/null || echo read-only > mounted' sh \"$@\"";
    cdrom.jobs_twin = false;  // (the twin's copy of the tree is no mount)
    RunResult r = run_tamoz(dir.path(), {"/R", "/A", "cd/GAMES/GAME.LZH"}, cdrom);
    if (read_file(dir / "mounted") != "read-only\n") GTEST_SKIP() << "mounting failed: " << r.err;
    EXPECT_NE(r.out.find("not saved into cd/GAMES/GAME.salvaged.lzh: Read-only file system\n"), std::string::npos) << r.out;
    r = run_tamoz(dir.path(), {"/A", "--salvage-to", "rescued", "cd/GAMES/GAME.LZH", "cd/../cd/GAMES/GAME.LZH"}, cdrom);
    EXPECT_NE(r.out.find("\t\t\tsaved 2 entries into rescued/cd/GAMES/GAME.salvaged.lzh, " +
                         lost_bytes(static_cast<int64_t>(entry_b.size())) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\t\t\tnot saved into cd/../cd/GAMES/GAME.salvaged.lzh: its path leads out of the directory of "
                         "--salvage-to\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "rescued/cd/GAMES/GAME.salvaged.lzh"), entry_a + entry_c + fixture::end_marker());
    EXPECT_EQ(read_file(dir / "cd/GAMES/GAME.LZH"), broken);
}

#endif

// Killed at any moment, a run leaves each original as it was and each new
// file whole or absent under its name, and no temporary file: the copy is
// written into an unnamed file (O_TMPFILE) given its name once whole, so
// that not even SIGKILL leaves one (on Windows the named one is marked to be
// deleted when its handle closes, until it has its name); where the file system
// makes no unnamed files (the shim tells the program so), the named one is
// removed on SIGTERM.
TEST(Salvage, KilledRunsLeaveWholeFilesOrNone) {
  struct Way {
      const char *what;
      int sig;
      bool named;
  };
  std::vector<Way> ways = {{"killed (SIGKILL, TerminateProcess)", 9, false}};
#if TAMOZ_POSIX
  ways.push_back({"SIGTERM, a named temporary file", SIGTERM, true});
#endif
  for (auto &way : ways) {
    RunOptions with;
#if TAMOZ_POSIX
    if (way.named) with.env = {"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_FAIL=tmpfile"};
#endif
    std::string kept = fixture::level0(entry("BIG.TXT", std::string(200000, 'k'), stamp_a));
    std::string broken = kept + flipped(entry_b, 2) + entry_c + fixture::end_marker();
    std::string salvaged = kept + entry_c + fixture::end_marker();
    const int files = 40, rounds = 8;
    auto make = [&](const TempDir &dir) {
        std::vector<std::string> args = {"/R", "/P-"};
        for (int i = 0; i < files; ++i) {
            write_file(dir / ("f" + std::to_string(i) + ".lzh"), broken);
            args.push_back("f" + std::to_string(i) + ".lzh");
        }
        return args;
    };
    int64_t whole_run;  // a whole run, to spread the kills over
    {
        TempDir dir;
        std::vector<std::string> args = make(dir);
        int64_t begun = monotonic_ns();
        run_tamoz_once(dir.path(), args, with);  // (with its twin, the run would take several times as long)
        whole_run = monotonic_ns() - begun;
    }
    int whole = 0, absent = 0;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir, io;
        std::vector<std::string> args = make(dir);
        kill_tamoz_after(start_tamoz(io, dir.path(), args, with), whole_run * round / rounds, way.sig);
        // (On Windows the mark is set by a call of its own once the file is
        // made: a kill between the two leaves it, as wine shows now and then.)
        if (TAMOZ_POSIX) {
            for (const auto &left : snapshot(dir.path())) {
                EXPECT_EQ(left.first.find(".tamoz-"), std::string::npos) << way.what << " " << round << " " << left.first;
            }
        }
        for (int i = 0; i < files; ++i) {
            std::string name = "f" + std::to_string(i);
            EXPECT_EQ(read_file(dir / (name + ".lzh")), broken) << round << " " << name;
            if (!exists(dir / (name + ".salvaged.lzh"))) {
                ++absent;
                continue;
            }
            EXPECT_EQ(read_file(dir / (name + ".salvaged.lzh")), salvaged) << round << " " << name;
            ++whole;
        }
    }
    EXPECT_GT(whole, 0) << way.what;
    EXPECT_GT(absent, 0) << way.what;
  }
}
// ---- What the data proves ----

namespace proof {

// A level-0/1 header at `at` of bytes with its compressed size changed by
// `by`, its checksum made to match: damage its header alone cannot show.
std::string resized(std::string bytes, size_t at, int by) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + 7 + i]);
    bytes.replace(at + 7, 4, fixture::le32(size + static_cast<uint32_t>(by)));
    unsigned sum = 0;
    for (size_t i = at + 2; i < at + 2 + static_cast<unsigned char>(bytes[at]); ++i) sum += static_cast<unsigned char>(bytes[i]);
    bytes[at + 1] = static_cast<char>(sum);
    return bytes;
}

// What each peer that is installed says of a salvaged file: "" when all test it sound.
std::string peers_refuse(const std::string &path, bool ask_bsdtar = true) {
    std::string refused;
    if (have("lhasa") && output_of("lhasa t '" + path + "' >/dev/null 2>&1; echo $?") != "0\n") refused += "lhasa ";
    if (have("7zz") && output_of("7zz t '" + path + "' 2>&1").find("Everything is Ok") == std::string::npos) refused += "7zz ";
    if (ask_bsdtar && have("bsdtar") && output_of("bsdtar -tf '" + path + "' >/dev/null 2>&1; echo $?") != "0\n") refused += "bsdtar ";
    return refused;
}

}  // namespace proof

// The salvage keeps what the entries' own data proves, and the copy's
// headers say it: a size too large is mended to the bytes the data took and
// the next entry is looked for where the data ended; a checksum or CRC that
// fails alone is mended where the data decodes to the CRC its header holds;
// an end marker that begins damage is lost with it; a zero byte where a
// level-2 header begins is tried as one; a level byte of no level past the
// first header is damage; damage in the first bytes of a .lzh is no container.
TEST(Salvage, WhatTheDataProves) {
    using proof::resized;
    const std::string marker = fixture::end_marker();
    const std::string c_stored = fixture::level0(entry("C.TXT", "third entry's data", stamp_b));
    // The middle of three stored level-2 entries, its header 256 bytes long or a multiple of it.
    std::string zero_first;
    for (size_t n = 180; n < 260 && (zero_first.empty() || zero_first[0] != '\0'); ++n)
        zero_first = fixture::level2_with_crc(entry("M", "middle", 788918400), {"\1" + std::string(n, 'n') + ".TXT"});
    ASSERT_EQ(zero_first[0], '\0');
    std::string level16 = entry_b;
    level16[20] = 16;
    std::string two = read_file(std::string(TAMOZ_SOURCE_DIR) + "/tests/data/jlha-two-lh5.lzh");
    std::string damaged_a = flipped(entry_a, entry_a.size() - 2);
    std::string sixty = fixture::level0(entry("X.TXT", "x", stamp_a));
    std::string seven;  // seven damaged entries, then a sound one
    for (int i = 0; i < 7; ++i) seven += flipped(fixture::level0(entry("D" + std::to_string(i) + ".TXT", "damaged", stamp_a)), 30);
    Entry no_name = entry("", "", stamp_a);
    no_name.method = "-lhd-";
    std::string nameless = fixture::level0(no_name);
    Entry dir2 = entry("", "", 788918400);
    dir2.method = "-lhd-";
    std::string nameless2 = fixture::level2(dir2, {std::string("\x40\x10\x00", 3)});
    // A bit of a level-2 header's Windows times (0x41) flipped makes them a
    // directory in UTF-16 (0x45): the data proves the CRC, not that name.
    std::string times = fixture::level2_with_crc(entry("G.TXT", "gee", 788918400), {"\1G.TXT", "\x41" + std::string(24, '\x11')});
    std::string utf16_dir = flipped(times, times.find("\x41\x11"), 2);
    // Zeros over a directory header's type byte make it a second common
    // header: a mend writes the CRC into one, and a peer checks the other.
    std::string two_common = fixture::level2_with_crc(entry("H.TXT", "aitch", 788918400), {"\1H.TXT", std::string(17, '\0')});
    two_common = flipped(two_common, two_common.find(std::string(17, '\0')) + 8);
    // An empty entry's header grown over the next header's first 20 bytes,
    // its checksum made to hold: nothing proves its length.
    std::string grown = fixture::level0(entry("EMPTY.DAT", "", stamp_a)) + entry_b + entry_c + marker;
    grown[0] = static_cast<char>(grown[0] + 20);
    uint8_t grown_sum = 0;
    for (size_t i = 2; i < static_cast<uint8_t>(grown[0]) + 2u; ++i) grown_sum = static_cast<uint8_t>(grown_sum + grown[i]);
    grown[1] = static_cast<char>(grown_sum);
    std::string random40;
    for (int i = 0; i < 40; ++i) random40 += static_cast<char>("\x93\x11\xfe\x42\x08\xc7\x5d\x71"[i % 8] + i);
    struct {
        const char *what;
        std::string bytes;
        std::string said;  // the salvage's lines
        std::string kept;
    } cases[] = {
        {"a stored size one too large", resized(entry_a + entry_b + c_stored + marker, 0, 1),
         "saved 3 entries (1 with mended header) into a.salvaged.lzh, nothing lost\n",
         entry_a + entry_b + c_stored + marker},
        {"a stream's size 8 too large", resized(two, 0, 8),
         "saved 2 entries (1 with mended header) into a.salvaged.lzh, nothing lost\n", two},
        {"a checksum alone wrong", entry_a + flipped(entry_b, 1) + marker,
         "saved 2 entries (1 with mended header) into a.salvaged.lzh, nothing lost\n", entry_a + entry_b + marker},
        {"a bit of a level-1 name", entry_a + flipped(entry_b, 23) + marker,
         "saved 2 entries (1 with mended header) into a.salvaged.lzh, nothing lost\n",
         entry_a + resized(flipped(entry_b, 23), 0, 0) + marker},
        {"a bit of a level-2 time", entry_a + flipped(entry_c, 16) + marker,
         "saved 2 entries (1 with mended header) into a.salvaged.lzh, nothing lost\n", ""},
        {"a zero byte, then garbage", entry_a + std::string("\0garbag!", 8) + entry_b + marker,
         "saved 2 entries into a.salvaged.lzh, 8 bytes lost\n", entry_a + entry_b + marker},
        {"a level-2 header that begins with 0", damaged_a + zero_first + entry_c + marker,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(damaged_a.size())) +
             "\n\t\t\tlost: A.TXT (18 bytes of data damaged)\n",
         zero_first + entry_c + marker},
        {"level 16 behind a sound entry", entry_a + level16 + entry_c + marker,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(entry_b.size())) + "\n",
         entry_a + entry_c + marker},
        {"seven damaged entries", seven + sixty + marker,
         "saved 1 entry into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(seven.size())) +
             "\n\t\t\tlost: D0.TXT (7 bytes of data damaged), D1.TXT (7 bytes of data damaged), D2.TXT (7 bytes of data "
             "damaged), D3.TXT (7 bytes of data damaged), D4.TXT (7 bytes of data damaged) and 2 more\n",
         sixty + marker},
        {"a level-0 directory without a name", nameless + damaged_a + entry_c + marker,
         "saved 1 entry into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(nameless.size() + damaged_a.size())) +
             "\n\t\t\tlost: A.TXT (18 bytes of data damaged)\n",
         entry_c + marker},
        {"a level-2 directory without a name", entry_a + nameless2 + damaged_a + entry_c + marker,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(nameless2.size() + damaged_a.size())) +
             "\n\t\t\tlost: A.TXT (18 bytes of data damaged)\n",
         entry_a + entry_c + marker},
        {"a level-2 type that became a UTF-16 directory", entry_a + utf16_dir + entry_c + marker,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(utf16_dir.size())) + "\n",
         entry_a + entry_c + marker},
        {"a second common header", entry_a + two_common + entry_c + marker,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(two_common.size())) + "\n",
         entry_a + entry_c + marker},
        {"an empty entry's header over the next one", grown,
         "saved 2 entries into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(grown.find(entry_b))) + "\n",
         entry_b + entry_c + marker},
        {"40 bytes in the first header", entry_a.substr(0, 2) + random40 + entry_a.substr(2) + entry_b + marker,
         "saved 1 entry into a.salvaged.lzh, " + lost_bytes(static_cast<int64_t>(entry_a.size() + 40)) + "\n",
         entry_b + marker},
    };
    for (auto &c : cases) {
        TempDir dir;
        write_file(dir / "a.lzh", c.bytes);
        RunResult r = run_tamoz(dir.path(), {"/R", "/A", "a.lzh"});
        size_t at = r.out.find("\t\t\tsaved ");
        EXPECT_EQ(at == std::string::npos ? r.out : r.out.substr(at + 3, r.out.rfind("\t\t\t\t\t") - at - 3), c.said)
            << c.what << "\n" << r.out;
        EXPECT_EQ(read_file(dir / "a.lzh"), c.bytes) << c.what;
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(dir / "a.salvaged.lzh"), c.kept) << c.what;
        }
        // (libarchive takes a header that begins with 0 for the end, as the walk does)
        EXPECT_EQ(proof::peers_refuse(dir / "a.salvaged.lzh", c.bytes.find(zero_first) == std::string::npos), "") << c.what;
    }
}

// ---- The damage table over real archives ----

namespace table {

// An entry of a sound archive, as the program's own reader finds it.
struct Span {
    int64_t start, data, next;
    int level;
    bool has_data;     // compressed bytes to damage
    int64_t crc_at;    // a level-1/2 header's own CRC, -1 where it has none
    std::string name;
    int64_t original;
};

struct Archive {
    std::string name;   // where it came from
    std::string bytes;  // an archive at the file's start, its end marker its last byte
    std::vector<Span> entries;
    std::vector<std::string> listing;  // bsdtar's names of the entries, in order
};

// A level-1 or level-2 header's own CRC: in the common extended header, type
// 0. end: where the header ends (its data begins).
int64_t own_crc_at(const std::string &b, int64_t start, int level, int64_t end) {
    int64_t first = level == 2 ? start + 24 : start + static_cast<unsigned char>(b[start]);
    for (int64_t at = first; at + 3 <= end;) {
        unsigned size = static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
        if (size < 3) break;
        if (b[at + 2] == 0) return at + 3;
        at += size;
    }
    return -1;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

Archive walked(const std::string &name, const std::string &bytes, const TempDir &scratch) {
    Archive a;
    a.name = name;
    a.bytes = bytes;
    FileHandle fh = fs_open_memory(a.bytes.data(), static_cast<int64_t>(a.bytes.size()));
    EXPECT_GE(fh, 0);
    ArchiveOptions options;
    options.any_system = true;
    QuietReport quiet;
    static ArchiveContext context;
    while (fh >= 0 && read_header(context, fh, options, quiet) == 0) {
        const HeaderInfo &h = context.header;
        bool has_data = h.method_char != 'd' && h.nextp > h.datap;
        a.entries.push_back({h.startp, h.datap, h.nextp, h.level, has_data, h.level > 0 ? own_crc_at(bytes, h.startp, h.level, h.datap) : -1,
                             h.name ? h.name : "", h.org_size});
    }
    if (fh >= 0) {
        EXPECT_EQ(fs_seek(fh, 0, FS_CUR), static_cast<int64_t>(bytes.size())) << name << " is no sound archive";
    }
    fs_close(fh);
    if (have("bsdtar")) {  // the peer reads a file
        write_file(scratch / "walked.lzh", bytes);
        a.listing = lines_of(output_of("bsdtar -tf '" + (scratch / "walked.lzh") + "' 2>&1"));
    }
    return a;
}

std::string entry_bytes(const Archive &a, size_t i) {
    return a.bytes.substr(a.entries[i].start, a.entries[i].next - a.entries[i].start);
}

// The archives of the table: jlha's at levels 0, 1 and 2 (made here when
// jlha is installed, else those in tests/data), one of their entries mixed,
// and lhasa's archives of several entries from ../shared/corpus.
std::vector<Archive> archives(const TempDir &scratch) {
    std::vector<Archive> all;
    std::vector<std::string> levels;
    if (have("jlha")) {
        const char *files[][2] = {{"README.TXT", "text"}, {"GAME.EXE", "binary"}, {"NOISE.BIN", "random"},
                                  {"EMPTY.DAT", ""}, {"TUNE.MID", "repeated"}};
        std::string text, binary, random, repeated;
        uint32_t x = 12345;
        for (int i = 0; i < 6000; ++i) text += "the quick brown fox jumps over the lazy dog "[(i * 7 + i / 13) % 44];
        for (int i = 0; i < 7000; ++i) binary += static_cast<char>((x = x * 1103515245 + 12345) >> 24 & 0x1F);
        for (int i = 0; i < 3000; ++i) random += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
        for (int i = 0; i < 5000; ++i) repeated += "tune"[i % 4];
        const std::string contents[] = {text, binary, random, "", repeated};
        std::string names;
        for (int i = 0; i < 5; ++i) {
            write_file(scratch / files[i][0], contents[i]);
            set_mtime(scratch / files[i][0], 800000000 + 86400 * i);
            names += std::string(" ") + files[i][0];
        }
        for (const char *how : {"a0o5", "a1o6", "a2o7"}) {
            std::string archive = scratch / (std::string("jlha-") + how + ".lzh");
            output_of("cd '" + scratch.path() + "' && TZ=UTC jlha " + how + "q '" + archive + "'" + names + " 2>&1");
            levels.push_back(archive);
        }
    } else {
        for (int level = 0; level < 3; ++level)
            levels.push_back(std::string(TAMOZ_SOURCE_DIR) + "/tests/data/jlha-level" + std::to_string(level) + ".lzh");
    }
    for (const std::string &path : levels) all.push_back(walked(path, read_file(path), scratch));
    // Mixed: entry i from the archive of level i mod 3 (each holds the same files).
    std::string mixed;
    for (size_t i = 0; i < all[0].entries.size(); ++i) mixed += entry_bytes(all[i % 3], i);
    all.push_back(walked("mixed", mixed + fixture::end_marker(), scratch));
    // Of lhasa's archives, those that every peer reads: several entries, and
    // one entry each of five archives of other makers and methods, mixed.
    std::string lhasa = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/lhasa/archives/";
    if (!exists(lhasa)) return all;
    for (const char *name : {"regression/multiple.lzh", "explzh_723/h0_subdir.lzh", "explzh_723/h1_subdir.lzh",
                             "explzh_723/h2_subdir.lzh", "lha_os2_208/subdir.lzh"})
        all.push_back(walked(name, read_file(lhasa + name), scratch));
    std::string makers;
    for (const char *name : {"lha213/lh5.lzh", "explzh_723/h0_lh6.lzh", "explzh_723/h2_lh7.lzh", "lhmelt_16536/h0_lh7.lzh",
                             "lha213/lh0.lzh"}) {
        Archive one = walked(name, read_file(lhasa + name), scratch);
        makers += entry_bytes(one, 0);
    }
    all.push_back(walked("lhasa's makers, mixed", makers + fixture::end_marker(), scratch));
    return all;
}

// A damaged copy of an archive, and what /R must make of it.
struct Case {
    std::string what;
    std::string bytes;
    std::string kept;                   // the salvaged file's bytes; "" when none is made
    size_t entries;                     // its entries
    std::vector<std::string> listing;   // their names, as bsdtar lists them
    std::vector<std::pair<int64_t, int64_t>> lost;
    bool sound = false;                 // no salvage: the run does to it what it does without /R
    std::string mended = "";            // the JSON list of the entries kept with a mended header
    std::string lost_entries = "";      // the JSON list of the damaged entries lost
    const Case *or_else = nullptr;      // what the salvage may make of it instead (a header whose
                                        // damage its data may or may not prove)
};

// A name as a JSON string's text.
std::string json_text(const std::string &name) {
    std::string out;
    for (char ch : name) out += ch == '\\' || ch == '"' ? std::string(1, '\\') + ch : std::string(1, ch);
    return out;
}

// The JSON object of an entry kept with a mended header.
std::string mended_object(const Span &e, const std::vector<std::string> &what) {
    std::string list;
    for (const std::string &w : what) list += (list.empty() ? "\"" : ", \"") + w + "\"";
    bool sum = what[0] != "packed";
    return "{\"name\": \"" + json_text(e.name) + "\", \"start\": " + std::to_string(e.start) + ", \"mended\": [" + list +
           "], \"packed\": " + std::to_string(e.next - e.data) + ", \"reminder\": " +
           (sum ? "\"the data proves the sizes and the CRC; a name or time with a flipped bit cannot be told from a sound "
                  "one\""
                : "null") +
           "}";
}

// The entry e's header in `bytes` with its checksum (levels 0 and 1) and its
// own CRC (at crc_at, where it has one) made to match.
std::string summed(std::string bytes, const Span &e) {
    if (e.level < 2) {
        unsigned sum = 0;
        size_t h = static_cast<size_t>(e.start);
        for (size_t i = h + 2; i < h + 2 + static_cast<unsigned char>(bytes[h]); ++i) sum += static_cast<unsigned char>(bytes[i]);
        bytes[h + 1] = static_cast<char>(sum);
    }
    if (e.crc_at < 0) return bytes;
    size_t crc = static_cast<size_t>(e.crc_at);
    bytes[crc] = bytes[crc + 1] = 0;
    uint16_t value = fixture::crc16(bytes.substr(static_cast<size_t>(e.start), static_cast<size_t>(e.data - e.start)));
    bytes[crc] = static_cast<char>(value & 0xFF);
    bytes[crc + 1] = static_cast<char>(value >> 8);
    return bytes;
}

// A: every entry but those in `lost_entries`, then the end marker.
Case keeping(const std::string &what, const std::string &bytes, const Archive &a, std::vector<size_t> lost_entries,
             std::vector<std::pair<int64_t, int64_t>> lost) {
    Case c = {what, bytes, "", 0, {}, lost};
    for (size_t i = 0; i < a.entries.size(); ++i) {
        if (std::find(lost_entries.begin(), lost_entries.end(), i) != lost_entries.end()) continue;
        c.kept += entry_bytes(a, i);
        ++c.entries;
        if (i < a.listing.size()) c.listing.push_back(a.listing[i]);
    }
    c.kept += fixture::end_marker();
    return c;
}

std::string garbage(size_t n, uint32_t seed) {
    std::string g;
    for (size_t i = 0; i < n; ++i) g += static_cast<char>('!' + (seed = seed * 1103515245 + 12345) % 90);  // printable: no padding, no end marker
    return g;
}

// Every case of the table for one archive; alternatives: what the salvage
// may make of a case instead, the case's name ending in its index there.
std::vector<Case> cases_of(const Archive &a, const Archive &other, std::vector<Case> &alternatives) {
    std::vector<Case> cases;
    const int64_t size = static_cast<int64_t>(a.bytes.size());
    const size_t n = a.entries.size();
    for (size_t k = 0; k < n; ++k) {
        const Span &e = a.entries[k];
        std::string at = " of entry " + std::to_string(k);
        // A header that no longer reads at its own place: everything from it
        // up to the next sound entry (for the last, the file's end) is lost.
        std::pair<int64_t, int64_t> header_lost = {e.start, k + 1 < n ? e.next : size};
        std::vector<std::pair<std::string, int64_t>> header_bytes = {{"method byte", e.start + 5},
                                                                     {"size byte", e.start + 7}};
        if (e.level < 2) header_bytes.push_back({"checksum", e.start + 1});
        if (e.level == 2 && e.crc_at >= 0) header_bytes.push_back({"level-2 CRC", e.crc_at});
        const char *sum_word = e.level < 2 ? "checksum" : "crc";
        if (e.level < 2 || e.crc_at >= 0) {  // (without its own CRC a level-2 header's bytes are the data's to tell)
            for (auto &hb : header_bytes) {
                std::string damaged = flipped(a.bytes, static_cast<size_t>(hb.second));
                Case lost = keeping(hb.first + at, damaged, a, {k}, {header_lost});
                // What the data proves: a checksum or CRC that fails alone is
                // mended; a size one larger is mended to the bytes the data took.
                Case proven = keeping(hb.first + at, damaged, a, {}, {});
                bool sum_only = hb.second == e.start + 1 || hb.second == e.crc_at;
                if (sum_only) {
                    proven.mended = mended_object(e, {sum_word});
                    cases.push_back(e.has_data ? proven : lost);
                    continue;
                }
                if (hb.first == std::string("size byte")) {
                    proven.mended = mended_object(e, {sum_word, "packed"});
                } else {  // the method byte: kept where the data decodes by the other method too
                    proven.kept = summed(damaged, e).substr(0, a.bytes.size());
                    proven.mended = mended_object(e, {sum_word});
                }
                cases.push_back(lost);
                cases.back().or_else = nullptr;
                alternatives.push_back(proven);
                cases.back().what += " (" + std::to_string(alternatives.size() - 1) + ")";
            }
        }
        // A bit flipped in the data: its header still tells where the next entry begins.
        if (e.has_data) {
            int64_t middle = e.data + (e.next - e.data) / 2;
            cases.push_back(keeping("data" + at, flipped(a.bytes, static_cast<size_t>(middle), 3), a, {k}, {{e.start, e.next}}));
            cases.back().lost_entries = "{\"name\": \"" + json_text(e.name) + "\", \"start\": " + std::to_string(e.start) +
                                        ", \"original\": " + std::to_string(e.original) + "}";
        }
        // Cut inside the entry: in its header, and in its data.
        std::vector<size_t> rest;
        for (size_t i = k; i < n; ++i) rest.push_back(i);
        for (int64_t cut_at : {e.start + 21, e.next - 1}) {
            Case c = keeping("cut at " + std::to_string(cut_at) + at, a.bytes.substr(0, static_cast<size_t>(cut_at)), a,
                             rest, {{e.start, cut_at}});
            if (k == 0) c.kept.clear();  // nothing sound is left
            cases.push_back(c);
        }
    }
    // Garbage between the first two entries.
    if (n > 1) {
        std::string g = garbage(100, 7);
        std::string bytes = a.bytes;
        bytes.insert(static_cast<size_t>(a.entries[0].next), g);
        cases.push_back(keeping("garbage after entry 0", bytes, a, {}, {{a.entries[0].next, a.entries[0].next + 100}}));
    }
    // The end marker lost: garbage in its place.
    std::string no_marker = a.bytes.substr(0, a.bytes.size() - 1);
    cases.push_back(keeping("end marker lost, garbage behind", no_marker + garbage(50, 9), a, {}, {{size - 1, size + 49}}));
    // The end marker lost at the file's end: every entry is sound, so no file is made.
    cases.push_back({"end marker lost", no_marker, "", 0, {}, {}, true});
    // Two archives joined with garbage between.
    // (The first end marker is where the damage begins: lost with the garbage.)
    Case joined = keeping("joined with garbage", a.bytes + garbage(200, 11) + other.bytes, a, {}, {{size - 1, size + 200}});
    joined.kept.pop_back();
    for (size_t i = 0; i < other.entries.size(); ++i) joined.kept += entry_bytes(other, i);
    joined.entries += other.entries.size();
    joined.kept += fixture::end_marker();
    joined.listing.insert(joined.listing.end(), other.listing.begin(), other.listing.end());
    cases.push_back(joined);
    return cases;
}

std::string expected_salvage(const std::string &file, const Case &c) {
    if (c.sound) return "null";
    int64_t lost_bytes = 0;
    std::string lost;
    for (auto &range : c.lost) {
        lost += (lost.empty() ? "[" : ", [") + std::to_string(range.first) + ", " + std::to_string(range.second) + "]";
        lost_bytes += range.second - range.first;
    }
    std::string name = file.substr(0, file.size() - 4) + ".salvaged.lzh";
    std::string named = c.kept.empty() ? "\"file\": null, \"path\": null"
                                       : "\"file\": \"" + name + "\", \"path\": {\"text\": \"" + name + "\"}";
    return "{" + named + ", \"entries\": " + std::to_string(c.kept.empty() ? 0 : c.entries) +
           ", \"unchecked\": 0, \"mended\": [" + c.mended + "], \"lost_bytes\": " + std::to_string(lost_bytes) +
           ", \"lost\": [" + lost + "], \"lost_entries\": [" + c.lost_entries +
           "], \"stamp_action\": " + (c.kept.empty() ? "null" : "\"set\"") + ", \"error\": null}";
}

// What the peers make of a salvaged file: each must test it sound and list
// exactly the kept entries.
void check_with_peers(const std::string &path, const Case &c, const std::string &where) {
    size_t files = 0;
    for (const std::string &name : c.listing)
        if (name.empty() || name.back() != '/') ++files;
    std::string lhasa = output_of("lhasa t '" + path + "' 2>&1; echo \"status $?\"");
    size_t tested = 0;
    for (size_t at = lhasa.find("- Tested"); at != std::string::npos; at = lhasa.find("- Tested", at + 1)) ++tested;
    EXPECT_EQ(tested, files) << where << lhasa;
    EXPECT_NE(lhasa.find("status 0"), std::string::npos) << where << lhasa;
    std::string sevenzip = output_of("7zz t '" + path + "' 2>&1");
    EXPECT_NE(sevenzip.find("Everything is Ok"), std::string::npos) << where << sevenzip;
    EXPECT_EQ(lines_of(output_of("bsdtar -tf '" + path + "' 2>&1")), c.listing) << where;
}

}  // namespace table

// Every case of the damage table saves exactly the sound entries, byte for
// byte, says exactly what was lost, and leaves the original as it was; the
// peers, where they are installed, test each salvaged file sound.
TEST(Salvage, DamageTable) {
    bool peers = have("lhasa") && have("7zz") && have("bsdtar");
    TempDir scratch;
    std::vector<table::Archive> archives = table::archives(scratch);
    size_t checked = 0;
    for (size_t i = 0; i < archives.size(); ++i) {
        const table::Archive &a = archives[i];
        ASSERT_GE(a.entries.size(), 3u) << a.name;
        std::vector<table::Case> alternatives;
        std::vector<table::Case> cases = table::cases_of(a, archives[(i + 1) % archives.size()], alternatives);
        TempDir dir;
        std::vector<std::string> args = {"--json", "/R", "/X"};
        for (size_t k = 0; k < cases.size(); ++k) {
            std::string file = "c" + std::to_string(k) + ".lzh";
            write_file(dir / file, cases[k].bytes);
            set_mtime(dir / file, old_mtime);
            args.push_back(file);
        }
        RunResult r = run_tamoz(dir.path(), args);
        std::vector<std::string> lines = table::lines_of(r.out);
        ASSERT_EQ(lines.size(), cases.size() + 1) << a.name << r.out;
        for (size_t k = 0; k < cases.size(); ++k) {
            std::string file = "c" + std::to_string(k) + ".lzh", where = a.name + ": " + cases[k].what + "\n";
            size_t at = lines[k].find("\"salvage\": "), end = lines[k].rfind(", \"result\": ");
            ASSERT_NE(at, std::string::npos) << where;
            // A case with an alternative whose entry the salvage mended is that alternative.
            size_t open = cases[k].what.rfind(" (");
            bool mended = lines[k].find("\"mended\": [{") != std::string::npos;
            const table::Case &c = open != std::string::npos && mended
                                       ? alternatives[std::stoul(cases[k].what.substr(open + 2))]
                                       : cases[k];
            EXPECT_EQ(lines[k].substr(at + 11, end - at - 11), table::expected_salvage(file, c)) << where;
            EXPECT_EQ(read_file(dir / file), c.bytes) << where;  // the original, byte for byte
            if (c.sound) {  // stamped, as without /R
                EXPECT_NE(lines[k].find("\"dust_action\": \"no-end-marker\", \"newest\""), std::string::npos) << where;
                continue;
            }
            EXPECT_EQ(get_mtime(dir / file), old_mtime) << where;
            std::string salvaged = dir / (file.substr(0, file.size() - 4) + ".salvaged.lzh");
            EXPECT_EQ(exists(salvaged), !c.kept.empty()) << where;
            if (c.kept.empty()) continue;
            EXPECT_EQ(read_file(salvaged), c.kept) << where;
            if (peers) table::check_with_peers(salvaged, c, where);
            ++checked;
        }
    }
    EXPECT_GT(checked, 100u);
    if (!peers) GTEST_SKIP() << "lhasa, 7zz or bsdtar is not installed: the salvaged files were not tested by them";
}

namespace {

ArchiveContext checks_context;

// Reads the header at `at` into checks_context.header.
bool header_at(FileHandle fh, int64_t at) {
    ArchiveOptions options;
    QuietReport quiet;
    fs_seek(fh, at, FS_SET);
    return read_header(checks_context, fh, options, quiet) == 0;
}

}  // namespace

// The salvage takes the walk's result for an entry that it comes to again,
// but only where the header there states the same data; and it keeps its
// own results where it goes on forward. The file is changed here between
// the checks only to tell a result taken from one made anew: a real run
// only reads it.
TEST(Salvage, EachEntrysDataIsCheckedOnce) {
    Decoder *decoder = decoder_new();
    ASSERT_NE(decoder, nullptr);
    std::string damaged_b = flipped(entry_b, entry_b.size() - 3);
    int64_t a_at = 0, b_at = static_cast<int64_t>(entry_a.size()), c_at = b_at + static_cast<int64_t>(entry_b.size());
    TempDir dir;
    write_file(dir / "a.lzh", entry_a + damaged_b + entry_c + fixture::end_marker());
    FileHandle fh = fs_open((dir / "a.lzh").c_str(), false);
    ASSERT_GE(fh, 0);
    EntryChecks checks;
    std::vector<DataResult> first;
    std::vector<int64_t> reads;
    for (int64_t at : {a_at, b_at, c_at}) {
        ASSERT_TRUE(header_at(fh, at));
        int64_t read = -1;
        first.push_back(check_entry_once(checks, fh, checks_context.header, *decoder, &read));
        reads.push_back(read);
        EXPECT_EQ(fs_seek(fh, 0, FS_CUR), checks_context.header.nextp);
    }
    ASSERT_EQ(checks.kept.size(), 3u);
    EXPECT_EQ(first[1].check, DATA_CRC);

    // B's data mended in the file: the result kept for B's header is taken.
    fs_close(fh);
    write_file(dir / "a.lzh", entry_a + entry_b + entry_c + fixture::end_marker());
    fh = fs_open((dir / "a.lzh").c_str(), false);
    ASSERT_GE(fh, 0);
    ASSERT_TRUE(header_at(fh, b_at));
    int64_t read = -1;
    DataResult again = check_entry_once(checks, fh, checks_context.header, *decoder, &read);
    EXPECT_EQ(again.check, DATA_CRC);
    EXPECT_STREQ(again.detail, first[1].detail);
    EXPECT_EQ(again.crc, first[1].crc);
    EXPECT_EQ(again.produced, first[1].produced);
    EXPECT_EQ(again.used, first[1].used);
    EXPECT_EQ(read, reads[1]);
    EXPECT_EQ(fs_seek(fh, 0, FS_CUR), checks_context.header.nextp);
    EXPECT_EQ(check_entry(fh, checks_context.header, *decoder).check, DATA_OK);

    // Another header at the same place (B's stored CRC changed): its data is decoded.
    HeaderInfo other = checks_context.header;
    other.crc = static_cast<uint16_t>(other.crc ^ 1);
    EXPECT_EQ(check_entry_once(checks, fh, other, *decoder).check, DATA_CRC);
    other = checks_context.header;
    EXPECT_EQ(check_entry_once(checks, fh, other, *decoder).check, DATA_CRC);  // still the one kept
    other.arc_size -= 1;
    EXPECT_EQ(check_entry_once(checks, fh, other, *decoder).check, DATA_SHORT);
    EXPECT_EQ(checks.kept.size(), 3u);  // none of them kept: they lie before the last one

    // A place behind the last one kept is kept too.
    checks.kept.pop_back();
    ASSERT_TRUE(header_at(fh, c_at));
    check_entry_once(checks, fh, checks_context.header, *decoder);
    EXPECT_EQ(checks.kept.size(), 3u);
    fs_close(fh);
    decoder_free(decoder);
}
