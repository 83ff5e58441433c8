// The run loop, the options and the locator, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/texts.h"
#include "platform/text.h"
#include "support.h"

namespace {

using fixture::Entry;


// A small archive that needs nothing: no dust (run with /T- to leave its stamp alone).
std::string archive() { return fixture::level0(Entry()) + fixture::end_marker(); }

// The expectation is not fatal, so a failed conversion marks the test as failed and still returns
// whatever was written to the string.
std::string to_utf8(const std::string &cp932) {
    std::string out;
    EXPECT_TRUE(cp932_to_utf8(cp932.data(), cp932.size(), out));
    return out;
}

TEST(Run, NoArgumentShowsTheUsageText) {
    TempDir dir;
    RunResult r = run_tamoz(dir.path(), {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner() + usage_printed());
    // The byte count is checked apart from the output, because the expected output comes from the
    // same text: an edit that changed the length would otherwise pass unseen.
    EXPECT_EQ(std::string(usage_text_cp932).size(), 559u);
    EXPECT_NE(r.out.find("\t\t/I  erase \"over1KB dust\"        1024"), std::string::npos);

    RunOptions utf8 = {{"LC_ALL=C.UTF-8"}, ""};
    RunResult u = run_tamoz(dir.path(), {}, utf8);
    EXPECT_EQ(u.status, 255);
    EXPECT_EQ(u.out, banner() + usage_printed(utf8));
    EXPECT_EQ(to_utf8(usage_text_cp932), usage_text_utf8);
    // The literal Japanese line can be looked for only when this environment really gets UTF-8.
    // The comparison through usage_printed above holds either way.
    if (prints_utf8(utf8)) {
        EXPECT_NE(u.out.find("\toption) /A  display all filename        全ファイル名表示\n"), std::string::npos);
    }
}

TEST(Run, OptionsAndTheirPlaces) {
    TempDir dir;
    write_file(dir / "A.LZH", archive());
    write_file(dir / "B.LZH", archive());
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"/A"}, banner() + closing(0, 0), 0},
        {{"/T-", "A.LZH", "/Z", "B.LZH"},
         banner() + "\aIllegal option : /Z\n" + padded("A.LZH") + ":  " + blanks26 + "\r" + padded("B.LZH") + ":  " +
             blanks26 + "\r" + closing(0, 2),
         0},
        {{"/T-", "/A", "A.LZH"}, banner() + padded("A.LZH") + ":  " + blanks26 + "\n" + closing(0, 1), 0},
        {{"/T-", "/A", "/A-", "A.LZH"}, banner() + padded("A.LZH") + ":  " + blanks26 + "\r" + closing(0, 1), 0},
        {{"/T-", "/a0", "A.LZH"}, banner() + padded("A.LZH") + ":  " + blanks26 + "\r" + closing(0, 1), 0},
        {{"/", "/-", "/FOO.LZH", "C.LZH"},
         banner() + "\aIllegal option : /\n\aIllegal option : /-\n\aIllegal option : /FOO.LZH\n" + padded("C.LZH") +
             "   can't open     \n" + closing(0, 1),
         0},
        // /J takes one digit: --jobs takes more
        {{"/J12", "/T-", "A.LZH"}, banner() + "\aIllegal option : /J12\n" + padded("A.LZH") + ":  " + blanks26 + "\r" + closing(0, 1), 0},
        {{"A.LZH", "/Q", "/h", "B.LZH"}, banner() + "\aIllegal option : /Q\n" + usage_printed(), 255},
        {{"A.LZH", "/?"}, banner() + usage_printed(), 255},
    };
    for (auto &c : cases) {
        RunResult r = run_tamoz(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.status, c.status);
    }
}

// The numbers of the row fit together: data starts at 32, after the header, and 4 packed bytes
// bring the next header to 36. Both options are given in lower case here.
TEST(Run, ListingWithLowerCaseOption) {
    TempDir dir;
    write_file(dir / "A.LZH", archive());
    RunResult r = run_tamoz(dir.path(), {"/a2", "/t-", "A.LZH"});
    EXPECT_EQ(r.out, banner() + padded("A.LZH") + ":  " +
                         "\n STARTp DATAp  NEXTp  ORG    ARC  OsLvTy CRC EXT  DATE   TIME  \n"
                         " ------+------+------+------+------+---+----+---+------+------+\n"
                         "      0     32     36      4      4 ?00 06A8 TXT 250412 093302  8:FILE.TXT\n" +
                         blanks26 + "\n" + closing(0, 1));
}

// A path that begins with "/" but holds a second "/" is a file, not an option.
TEST(Run, AbsolutePathsAreFiles) {
    TempDir dir;
    write_file(dir / "a.lzh", archive());
    std::string path = dir / "a.lzh";
    RunResult r = run_tamoz(dir.path(), {"/T-", "/A", path});
    EXPECT_EQ(r.out, banner() + padded(path) + ":  " + blanks26 + "\n" + closing(0, 1));
}

// A person reads pages on a terminal only: into a file or a pipe the report
// runs on unless /P asks for the pause.
TEST(Run, PageBreaks) {
    TempDir dir;
    std::vector<std::string> args = {"/A", "/T-"};
    std::string lines;
    for (int i = 0; i < 25; ++i) {
        std::string name = "F" + std::to_string(100 + i) + ".LZH";
        write_file(dir / name, archive());
        args.push_back(name);
        // The break falls after 21 file lines, F100 to F120, and so before F121.LZH. A banner with
        // more or fewer lines would move it.
        if (i == 21) lines += "  --more--\n";
        lines += padded(name) + ":  " + blanks26 + "\n";
    }
    std::string unbroken = lines;
    // 11 is the length of the pause line: two spaces, eight characters and the newline.
    unbroken.erase(unbroken.find("  --more--\n"), 11);
    RunOptions piped({"TZ=UTC0"}, "k");
    // The quoted "$@" passes each argument on unchanged, and cat turns standard output into a
    // pipe. The shell then returns the status of cat, so this test compares only the output.
    piped.shell = "\"$@\" | cat";
    struct {
        std::vector<std::string> options;
        RunOptions how;
        std::string lines;
    } cases[] = {
        {{}, RunOptions({"TZ=UTC0"}, "k"), unbroken},
        {{}, piped, unbroken},
        {{"/P"}, RunOptions({"TZ=UTC0"}, "k"), lines},
        {{"/P"}, piped, lines},
        {{"/P2"}, RunOptions(), lines},         // any value but - and 0 is on
        {{"/P", "/P-"}, RunOptions(), unbroken},  // the last one counts
    };
    for (auto &c : cases) {
        std::vector<std::string> all = args;
        // The options go after the 25 file names and still govern the whole report. Working on a
        // copy keeps one case's options out of the next.
        all.insert(all.end(), c.options.begin(), c.options.end());
        RunResult r = run_tamoz(dir.path(), all, c.how);
        EXPECT_EQ(r.out, banner() + c.lines + closing(0, 25)) << (c.options.empty() ? "" : c.options[0]);
    }
}

TEST(Run, PauseBeforeTheClosingLineForATrailingOption) {
    TempDir dir;
    std::vector<std::string> args = {"/A", "/T-"};  // /P, the last argument, still pauses
    std::string lines;
    // Exactly 21 files fill the page, so the next line due is the closing one, and the pause has
    // to come before that line as well.
    for (int i = 0; i < 21; ++i) {
        std::string name = "G" + std::to_string(i) + ".LZH";
        write_file(dir / name, archive());
        args.push_back(name);
        lines += padded(name) + ":  " + blanks26 + "\n";
    }
    args.push_back("/P");
    RunResult r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.out, banner() + lines + "  --more--\n" + closing(0, 21));
}

TEST(Run, CountsOfHundredsWidenTheirFields) {
    TempDir dir;
    std::vector<std::string> args;
    std::string lines;
    for (int i = 0; i < 120; ++i) {
        args.push_back("missing" + std::to_string(i));
        lines += padded(args.back()) + "   can't open     \n";
    }
    args.push_back("/P-");
    RunResult r = run_tamoz(dir.path(), args);
    // Files that can't be opened still count in the total.
    EXPECT_EQ(r.out, banner() + lines + closing(0, 120));
    // Spelled out as a literal, so that a mistake shared by the closing helper and the program
    // can't hide.
    EXPECT_NE(r.out.find("transact/total :  0 / 120\t\n"), std::string::npos);
}

// The mark tells where the archive was found; an archive found inside a file
// that is neither a program nor MacBinary is left alone ("in ?").
TEST(Run, KindMarksAndTheScannedRange) {
    TempDir dir;
    // The result is n bytes long including the two letters, so n must be at least 2; a smaller
    // value would wrap around in the subtraction.
    auto program = [](size_t n) { return "MZ" + std::string(n - 2, '\x90'); };
    const std::string in_container = "in ?  not a program       ";
    struct {
        std::string prefix;
        // The prefix length is the offset of the archive. Offset 0 gives ":", 128 gives "m"
        // whatever the prefix holds, and other offsets give "e". An archive at 20479 is still
        // found and one at 20480 is not, which leaves the bare name.
        std::string after;  // what follows the padded name
    } cases[] = {
        {"", ":  " + blanks26},
        {fixture::macbinary(), "m  " + blanks26},
        {program(128), "m  " + blanks26},
        {program(127), "e  " + blanks26},
        {program(129), "e  " + blanks26},
        {program(6000), "e  " + blanks26},
        {program(20479), "e  " + blanks26},
        {program(20480), ""},
        {std::string(128, 'p'), "m  " + in_container},
        {std::string(129, 'p'), "e  " + in_container},
        {std::string(20479, 'p'), "e  " + in_container},
    };
    for (auto &c : cases) {
        // The name stays a.exe throughout, so the plain "p" prefixes show that the content decides
        // what counts as a program, not the extension.
        write_file(dir / "a.exe", c.prefix + archive());
        RunResult r = run_tamoz(dir.path(), {"/T-", "/A", "a.exe"});
        EXPECT_EQ(r.out, banner() + padded("a.exe") + c.after + "\n" + closing(0, 1)) << c.prefix.size();
    }
}

TEST(Run, LevelBytesThatTheLocatorAccepts) {
    TempDir dir;
    std::string three = archive(), seven = archive();
    // Byte 20 of the header holds the level. Level 3 is recognised and then refused with a
    // message, while 7 is not taken for an archive at all and prints only the name, just like the
    // file of 19 bytes.
    three[20] = 3;
    seven[20] = 7;
    write_file(dir / "three", three);
    write_file(dir / "seven", seven);
    write_file(dir / "twenty", archive().substr(0, 20));  // the level byte lies beyond the end: taken as 0
    write_file(dir / "nineteen", archive().substr(0, 19));
    RunResult r = run_tamoz(dir.path(), {"/A", "three", "seven", "twenty", "nineteen"});
    EXPECT_EQ(r.out, banner() + padded("three") + ":  header level 3 is no support\n" + padded("seven") + "\n" +
                         padded("twenty") + ":  broken file? (-7)\n" + padded("nineteen") + "\n" + closing(0, 4));
}

#if TAMOZ_POSIX  // FIFOs, /dev/null and the write bit (Windows: windows_test.cc)
TEST(Run, RefusedAndEmptyFilesAreLeftAlone) {
    TempDir dir;
    write_file(dir / "readonly.lzh", archive() + "dust");
    chmod((dir / "readonly.lzh").c_str(), 0444);
    mkdir((dir / "dir.lzh").c_str(), 0755);
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test.
    mkfifo((dir / "fifo.lzh").c_str(), 0644);
    write_file(dir / "empty.lzh", "");
    write_file(dir / "short.lzh", archive().substr(0, 19));
    write_file(dir / "sparse.lzh", "");
    // 6 GiB is beyond what 32 bits can hold, and the LL suffix keeps the shift itself from
    // overflowing an int. The file is one long hole, so it needs next to no disk space where the
    // file system supports that.
    ASSERT_EQ(truncate((dir / "sparse.lzh").c_str(), 6LL << 30), 0);
    RunResult r = run_tamoz(dir.path(), {"/A", "missing.lzh", "readonly.lzh", "dir.lzh", "fifo.lzh", "/dev/null",
                                         "empty.lzh", "short.lzh", "sparse.lzh"});
    // Two outcomes are kept apart: a file that is refused gets this message, while one that opens
    // but holds no archive shows only its name. Both count in the total of 8, and neither changes
    // the exit status.
    const std::string refused = "   can't open     \n";
    EXPECT_EQ(r.out, banner() + padded("missing.lzh") + refused + padded("readonly.lzh") + refused +
                         padded("dir.lzh") + refused + padded("fifo.lzh") + refused + padded("/dev/null") + refused +
                         padded("empty.lzh") + "\n" + padded("short.lzh") + "\n" + padded("sparse.lzh") + "\n" +
                         closing(0, 8));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "readonly.lzh"), archive() + "dust");
    struct stat st;
    ASSERT_EQ(stat((dir / "sparse.lzh").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6LL << 30);
}
#endif

// Started with standard output closed (by cron or a service manager), the
// run never lets an archive take its place: the listing of a long archive
// fills the output buffer while the archive is open.
TEST(Run, ClosedStandardStreamsNeverReachAnArchive) {
    TempDir dir;
    std::string many;
    // Each member takes 36 bytes in the archive and about 75 in the listing, so 2000 of them print
    // roughly 150,000 bytes.
    for (int i = 0; i < 2000; ++i) many += fixture::level0(Entry());
    many += fixture::end_marker();
    write_file(dir / "many.lzh", many + "dust");
    write_file(dir / "small.lzh", archive() + "dust");
    // POSIX gives a newly opened file the lowest free descriptor. With standard output closed, an
    // archive could receive number 1 and the report would be written into it. The second form
    // closes all three standard streams.
    for (const char *closing_streams : {">&-", "<&- >&- 2>&-"}) {
        RunOptions closed;
        closed.shell = std::string("\"$@\" ") + closing_streams;
        RunResult r = run_tamoz(dir.path(), {"/P-", "/A2", "/T-", "many.lzh", "small.lzh"}, closed);
        EXPECT_EQ(r.status, 0) << closing_streams;
        // The trailing "dust" is gone and the members are untouched. The files are written once,
        // before the loop, so the second pass starts from archives that are already trimmed and
        // must leave them as they are.
        EXPECT_EQ(read_file(dir / "many.lzh"), many) << closing_streams;
        EXPECT_EQ(read_file(dir / "small.lzh"), archive()) << closing_streams;
    }
}

// A report that cannot be written fails the run (status 3), with a word on
// standard error; the count of the files' outcomes (--jobs, /V, /S, /R) is
// still said before it.
TEST(Run, UnwritableReportFailsTheRun) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    write_file(dir / "a.lzh", archive() + "dust");
    RunOptions full;
    full.shell = "\"$@\" >/dev/full";
    RunResult r = run_tamoz(dir.path(), {"/T-", "a.lzh"}, full);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "tamoz: the report could not be written: No space left on device\n");
    EXPECT_EQ(read_file(dir / "a.lzh"), archive());  // the files are processed as before
    write_file(dir / "b.lzh", archive() + "dust");
    r = run_tamoz(dir.path(), {"/V", "/T-", "b.lzh"}, full);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "tamoz: 1 file: 1 cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at\n"
                     "tamoz: the report could not be written: No space left on device\n");
}

}  // namespace
