// How names are shown, and the POSIX conventions --help and --version.
#include <gtest/gtest.h>

#include <string>

#include "cli/names.h"
#include "cli/texts.h"
#include "support.h"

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
}

TEST(Conventions, HelpAndVersion) {
    TempDir dir;
    write_file(dir / "a.lzh", fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust");
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"--help"}, banner() + usage_printed(), 255},
        {{"a.lzh", "--help"}, banner() + usage_printed(), 255},
        {{"/X", "--version", "a.lzh"}, banner() + "\aIllegal option : /X\n", 0},
        {{"--verbose", "/T-", "/A"}, banner() + "--verbose              can't open     \n" + closing(0, 1), 0},
    };
    for (auto &c : cases) {
        RunResult r = run_tamoz(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
    EXPECT_EQ(read_file(dir / "a.lzh"), fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust");
}

}  // namespace
