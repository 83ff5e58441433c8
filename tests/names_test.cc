// How names are shown, and the POSIX conventions --help and --version.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>

#include <string>

#include "cli/names.h"
#include "cli/texts.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support.h"
#include "tamoz_version.h"

namespace {

TEST(Names, ControlBytesOnlyOnATerminal) {
    const char *crafted = "a\x1b[2J\rb\x7f\x01.lzh";
    set_name_display(false, true);
    EXPECT_STREQ(shown_file_name(crafted), "a?[2J?b??.lzh");
    EXPECT_STREQ(shown_entry_name(crafted), "a?[2J?b??.lzh");
    EXPECT_STREQ(shown_file_name("\x95\\.txt"), "\x95\\.txt");  // Shift_JIS uses no control bytes
    set_name_display(false, false);
    EXPECT_STREQ(shown_file_name(crafted), crafted);
    EXPECT_STREQ(shown_entry_name(crafted), crafted);
}

TEST(Names, EntryNamesUnderUtf8) {
    set_name_display(true, false);
    EXPECT_STREQ(shown_entry_name("\x8a\xbf\x8e\x9a.txt"), "漢字.txt");  // Shift_JIS
    EXPECT_STREQ(shown_entry_name("漢字.txt"), "漢字.txt");              // already UTF-8
    EXPECT_STREQ(shown_entry_name("plain.txt"), "plain.txt");
    EXPECT_STREQ(shown_entry_name("bad\x85\xff"), "bad\x85\xff");  // neither: the bytes as stored
    EXPECT_STREQ(shown_file_name("\x8a\xbf.lzh"), "\x8a\xbf.lzh");  // file arguments are never converted
    set_name_display(true, true);
    EXPECT_STREQ(shown_entry_name("\x8a\xbf\x1b.txt"), "漢?.txt");
    set_name_display(false, false);
    EXPECT_STREQ(shown_entry_name("\x8a\xbf\x8e\x9a.txt"), "\x8a\xbf\x8e\x9a.txt");
}

TEST(Names, ListingUnderEachLocale) {
    TempDir dir;
    fixture::Entry e;
    e.name = "\x8a\xbf\x8e\x9a.txt";
    write_file(dir / "a.lzh", fixture::level0(e) + fixture::end_marker());
    RunResult utf8 = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"}, {{"TZ=UTC0", "LC_ALL=C.UTF-8"}, ""});
    EXPECT_NE(utf8.out.find(" 8:漢字.txt\n"), std::string::npos) << utf8.out;
    RunResult c = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"});
    EXPECT_NE(c.out.find(prints_utf8() ? " 8:漢字.txt\n" : " 8:\x8a\xbf\x8e\x9a.txt\n"), std::string::npos) << c.out;
    // The EXT column is converted as the name is, and padded to three columns;
    // a character cut short by its three bytes is U+FFFD.
    std::string bytes;
    for (const char *name : {"A.\x8a\xbfX", "B.\x8a\xbf", "C.\x8a\xbf\x8e\x9a"}) {
        e.name = name;
        bytes += fixture::level0(e);
    }
    write_file(dir / "b.lzh", bytes + fixture::end_marker());
    utf8 = run_tamoz(dir.path(), {"/A2", "/T-", "b.lzh"}, {{"TZ=UTC0", "LC_ALL=C.UTF-8"}, ""});
    for (const char *row : {" 漢X 250412 093302  5:A.漢X\n", " 漢  250412 093302  4:B.漢\n",
                            " 漢\xef\xbf\xbd 250412 093302  6:C.漢字\n"})
        EXPECT_NE(utf8.out.find(row), std::string::npos) << row << "\n" << utf8.out;
    if (!prints_utf8()) {
        c = run_tamoz(dir.path(), {"/A2", "/T-", "b.lzh"});  // as stored in the C locale
        EXPECT_NE(c.out.find(" \x8a\xbfX 250412 093302  5:A.\x8a\xbfX\n"), std::string::npos) << c.out;
    }
}

// Patterns over UTF-8 names, and the name field padded to 20 display
// columns under UTF-8 (a wide character takes two), to 20 bytes otherwise.
TEST(Names, Utf8NamesAreMatchedAndAligned) {
    TempDir dir;
    const std::string names[] = {"あ", "あいうえお", "あいうえおかきくけこさし"};  // 1, 5 and 12 characters
    for (const std::string &n : names) write_file(dir / n, fixture::level0(fixture::Entry()) + fixture::end_marker());
    write_file(dir / "日本.lzh", "no archive");
    RunOptions utf8({"TZ=UTC0", "LC_ALL=C.UTF-8"}, "");
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "?", "?????", "????????????"}, utf8);
    EXPECT_EQ(r.out, banner() + "あ" + std::string(18, ' ') + ":  " + blanks26 + "\n" + "あいうえお" + std::string(10, ' ') +
                         ":  " + blanks26 + "\n" + "あいうえおかきくけこさし:  " + blanks26 + "\n" + closing(0, 3));
    r = run_tamoz(dir.path(), {"/A", "??.lzh", "*本.lzh"}, utf8);
    EXPECT_EQ(r.out, banner() + "日本.lzh" + std::string(12, ' ') + "\n" + "日本.lzh" + std::string(12, ' ') + "\n" + closing(0, 2));
    r = run_tamoz(dir.path(), {"/A", "/T-", "あ"});  // bytes in the C locale (Windows: UTF-8 always)
    EXPECT_EQ(r.out, banner() + "あ" + std::string(prints_utf8() ? 18 : 17, ' ') + ":  " + blanks26 + "\n" + closing(0, 1));
}

// The columns of UTF-8 text on a terminal: East Asian wide and fullwidth
// characters (CJK, Hangul, kana, fullwidth forms, emoji) take two, every
// other character and every byte of no valid sequence one.
TEST(Names, DisplayWidths) {
#if TAMOZ_POSIX  // wcwidth measures under the locale's character set
    std::string saved = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
#endif
    struct {
        const char *text;
        int width;
    } cases[] = {
        {"", 0},          {"plain.lzh", 9},  {"あ", 2},          {"日本語", 6},         {"한글", 4},
        {"ＡＢ", 4},      {"ｱｲ", 2},         {"〜", 2},          {"\u3000", 2},         {"\u2E80", 2},
        {"\u115F", 2},    {"\u303F", 1},     {"😀", 2},          {"\U0001F9FF", 2},     {"\U00020000", 2},
        {"é", 1},         {"Ω", 1},          {"\u2329", 2},      {"\u23E9", 2},        {"\xff", 1},
        {"\xe6\x97", 2},  {"a\x80" "b", 3},   {"\xed\xa0\x80", 3},  // a cut sequence, a stray byte, a surrogate
    };
    for (auto &c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
#if TAMOZ_POSIX
    setlocale(LC_CTYPE, saved.c_str());
#endif
}

// Code page 932 for the JSON report: U+FFFD for every byte that is no text
// of it, and the conversion goes on behind it.
TEST(Names, Cp932WithReplacement) {
    struct {
        std::string bytes, utf8;
    } cases[] = {
        {"", ""},
        {"a\\b~", "a\\b~"},
        {"\x8a\xbf\x8e\x9a", "漢字"},
        {"\xb1\xdf", "ｱﾟ"},
        {"\x87\x40\xed\x40", "①纊"},
        {"\xf0\x40", "\ue000"},  // the first character a user may define
        {"\x80\xa0\xfd\xfe\xff", "\ufffd\ufffd\ufffd\ufffd\ufffd"},
        {"\x81\x20", "\ufffd "},  // a lead byte whose trail byte is none
        {"\x85\x40", "\ufffd@"},  // a pair that holds no character
        {"x\x8a", "x\ufffd"},      // a lead byte at the end
    };
    for (auto &c : cases) {
        std::string out = "not cleared";
        cp932_to_utf8_replacing(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, c.utf8) << c.bytes;
    }
}

TEST(Conventions, HelpAndVersion) {
    const std::string version_line = "tamoz " TAMOZ_VERSION "\n";
    TempDir dir;
    write_file(dir / "a.lzh", fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust");
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        // /H shows the DOS program's usage text alone; --help adds what the program can do besides
        // /H shows the DOS program's usage text alone, with its status; --help adds what the
        // program can do besides, and ends well as GNU's programs do
        {{"/H", "a.lzh"}, banner() + usage_printed(), 255},
        {{"--help"}, banner() + usage_printed() + help_additions_text, 0},
        {{"a.lzh", "--help"}, banner() + usage_printed() + help_additions_text, 0},
        {{"/h", "--help"}, banner() + usage_printed(), 255},
        // --version: the version on the first line, where help2man and GNU look for it, then the banner
        {{"--version"}, version_line + banner(), 0},
        {{"/Z", "--version", "a.lzh"}, version_line + banner(), 0},
        {{"--dryrun", "--version"}, version_line + banner(), 0},
        {{"--help", "--version"}, banner() + usage_printed() + help_additions_text, 0},  // the first one asked
        {{"/?", "--version"}, banner() + usage_printed(), 255},
    };
    for (auto &c : cases) {
        RunResult r = run_tamoz(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
    RunResult help = run_tamoz(dir.path(), {"--json", "--help"});  // standard output carries JSON alone
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.err, usage_printed() + help_additions_text);
    EXPECT_EQ(help.status, 0);
    std::string additions = help_additions_text;
    for (const char *named : {"/J", "/N", "/S", "/V", "/X", "--jobs", "--dry-run", "--recursive", "--verify", "--any-system", "--json", "--files-from", "--null", "--version", "255",
                              "-lh2-", "-lh3-", "-lhx-", "LHARK", "-lzs-", "-lz5-", "-pm1-", "-pm2-"})
        EXPECT_NE(additions.find(named), std::string::npos) << named;
    EXPECT_EQ(read_file(dir / "a.lzh"), fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust");

    // Standard output carries JSON alone: the banner and the version go to standard error.
    RunResult json = run_tamoz(dir.path(), {"--json", "--version"});
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, version_line + banner());
    EXPECT_EQ(json.status, 0);
}

// The dust field of a cut.
std::string cut_field(size_t size, size_t end) {
    char text[40];
    snprintf(text, sizeof text, "%8zu -%8zu =%6zu", size, end, size - end);
    return text;
}

// A mistyped long name must not turn a dry run into a real one: any other
// argument that begins with "--" ends the run before a file is opened, with
// one line on standard error. A file of such a name is given as ./--name,
// and the DOS options keep their rule (an illegal one is said, the run goes on).
TEST(Conventions, UnknownLongNamesEndTheRunBeforeAnyFile) {
    TempDir dir;
    const std::string dusty = fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust";
    make_directory(dir / "EXE");
    write_file(dir / "A.LZH", dusty);
    write_file(dir / "--dryrun", dusty);
    const std::string names = "--any-system, --dry-run, --files-from, --help, --jobs, --json, --null, --recursive, --salvage, "
                              "--salvage-to, --verify, --version";
    struct {
        std::vector<std::string> args;
        std::string word;  // the argument named on standard error
    } cases[] = {
        {{"--dryrun", "/E", "A.LZH"}, "--dryrun"},
        {{"/E", "A.LZH", "--dry-run", "--verbose"}, "--verbose"},
        {{"A.LZH", "--"}, "--"},
        {{"--json", "A.LZH", "--Json"}, "--Json"},
        {{"/Q", "--recursive=yes", "A.LZH"}, "--recursive=yes"},
    };
    for (auto &c : cases) {
        RunResult r = run_tamoz(dir.path(), c.args);
        EXPECT_EQ(r.status, 255) << c.word;
        EXPECT_EQ(r.err, "tamoz: " + c.word + " is no option; the long options are " + names +
                             " (a file of that name is given as ./" + c.word + ")\n");
        bool json = c.args[0] == "--json";
        EXPECT_EQ(r.out, json ? "" : banner() + (c.args[0] == "/Q" ? "\aIllegal option : /Q\n" : "")) << c.word;
        EXPECT_EQ(read_file(dir / "A.LZH"), dusty) << c.word;
        EXPECT_FALSE(exists(dir / "EXE/A.LZH")) << c.word;
    }
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "./--dryrun", "missing"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + padded("./--dryrun") + ":  " + cut_field(dusty.size(), dusty.size() - 4) + "\n" +
                         padded("missing") + "   can't open     \n" + closing(1, 2));
    EXPECT_EQ(read_file(dir / "--dryrun"), dusty.substr(0, dusty.size() - 4));
}

// A check asked for as another tool asks for it (-n, lhasa's t, /N/V typed
// without a blank) names no file: the run ends before any file is opened, so
// that a dry run or a check never becomes a real one; a file of that name is
// processed as any file.
TEST(Conventions, MistypedChecksEndTheRunBeforeAnyFile) {
    TempDir dir;
    const std::string dusty = fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust";
    write_file(dir / "a.lzh", dusty);
    const std::string dash = "tamoz's options begin with /, not -", command = "tamoz takes no commands as LHa and lhasa do",
                      together = "options are given one by one";
    struct {
        std::vector<std::string> args;
        std::string word, why;
        std::string before;  // what the run printed before it ended
    } cases[] = {
        {{"-n", "a.lzh"}, "-n", dash, ""},
        {{"/A", "a.lzh", "-V"}, "-V", dash, ""},
        {{"a.lzh", "-"}, "-", dash, ""},
        {{"-x", "a.lzh"}, "-x", dash, ""},
        {{"t", "a.lzh"}, "t", command, ""},
        {{"/N", "xv", "a.lzh"}, "xv", command, ""},
        {{"L", "a.lzh"}, "L", command, ""},
        {{"vv", "a.lzh"}, "vv", command, ""},
        {{"x2", "a.lzh"}, "x2", command, ""},
        {{"/N/V", "a.lzh"}, "/N/V", together + " (/N /V)", ""},
        {{"a.lzh", "/R/S"}, "/R/S", together + " (/R /S)", ""},
        {{"/a2/i", "a.lzh"}, "/a2/i", together + " (/a2 /i)", ""},
        {{"/Q", "-n", "a.lzh"}, "-n", dash, "\aIllegal option : /Q\n"},
    };
    for (auto &c : cases) {
        RunResult r = run_tamoz(dir.path(), c.args);
        EXPECT_EQ(r.status, 255) << c.word;
        EXPECT_EQ(r.err, "tamoz: " + c.word + " names no file, and " + c.why +
                             "; a check that changes nothing is /N (--dry-run), a check of every entry's data /V (--verify)\n");
        EXPECT_EQ(r.out, banner() + c.before) << c.word;
        EXPECT_EQ(read_file(dir / "a.lzh"), dusty) << c.word;
    }
    RunResult json = run_tamoz(dir.path(), {"--json", "t", "a.lzh"});
    EXPECT_EQ(json.status, 255);
    EXPECT_EQ(json.out, "");
    EXPECT_NE(json.err.find("tamoz: t names no file"), std::string::npos);

    // Not the first file argument, or no command word (data), or no options
    // run together (/x/y): a name that names no file, as always.
    const std::string refused = "   can't open     \n", cut = ":  " + cut_field(dusty.size(), dusty.size() - 4) + "\n";
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "a.lzh", "t", "data", "/x/y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + cut + padded("t") + refused + padded("data") + refused + padded("/x/y") +
                         refused + closing(1, 4));
    // Files of those names are files.
    for (const char *name : {"-n", "t", "xv", "-"}) write_file(dir / name, dusty);
    r = run_tamoz(dir.path(), {"/A", "/T-", "t", "-n", "xv", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + padded("t") + cut + padded("-n") + cut + padded("xv") + cut + padded("-") + cut + closing(4, 4));
}

// An option is at most three characters: a longer argument that begins with
// "/" and names a directory or a file is a path (/etc is not /E, /var not /V).
TEST(Conventions, PathsAtTheRootArePaths) {
    TempDir dir;
    std::string root;
    for (const char *name : {"/etc", "/tmp", "/usr", "/var", "/Windows", "/Users"})
        if (root.empty() && exists(name)) root = name;
    if (root.empty()) GTEST_SKIP() << "no directory at the root of the file system among /etc, /tmp, /usr, /var";
    write_file(dir / "a.lzh", fixture::level0(fixture::Entry()) + fixture::end_marker());
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", root, "a.lzh", "/Vx"});
    EXPECT_EQ(r.out, banner() + padded(root) + "   can't open     \n" + padded("a.lzh") + ":  " + blanks26 + "\n" +
                         closing(0, 2));
    EXPECT_EQ(r.status, 1);  // /Vx names nothing: it is /V, under which a file that cannot be opened gives 1
}

// What a pattern matches are files, whatever their names: a match that
// begins with "--" is given as ./--name, so that it neither ends the run nor
// switches a long option (a dry run, a salvage) on or off for every file.
TEST(Conventions, APatternsMatchesAreFilesThoughTheyBeginWithTwoDashes) {
    const std::string dusty = fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust";
    const std::string cut = ":  " + cut_field(dusty.size(), dusty.size() - 4) + "\n";
    const std::string here = std::string(".") + fs_separator;
    for (const char *name : {"--dryrun.lzh", "--dry-run", "--version", "--help", "--json", "--jobs"}) {
        TempDir dir;
        write_file(dir / name, dusty);
        write_file(dir / "A.LZH", dusty);
        RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "*"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out, banner() + padded(here + name) + cut + padded("A.LZH") + cut + closing(2, 2)) << name;
        EXPECT_EQ(read_file(dir / name), dusty.substr(0, dusty.size() - 4)) << name;
        EXPECT_EQ(read_file(dir / "A.LZH"), dusty.substr(0, dusty.size() - 4)) << name;
    }
}

}  // namespace
