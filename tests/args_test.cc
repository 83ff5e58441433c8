// Wildcard expansion of file arguments.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/args.h"
#include "support.h"

namespace {

// The character set that load_lead_bytes chooses is process-wide state, read by is_lead_byte,
// holds_wildcard, directory_part_length and wildcard_match. TearDown puts UTF-8 back so that a
// test run afterwards does not inherit the Shift_JIS ranges.
class ShiftJis : public ::testing::Test {
  protected:
    void SetUp() override { load_lead_bytes("SHIFT_JIS"); }
    void TearDown() override { load_lead_bytes("UTF-8"); }
};

// Checks both edges of each range: 0x81 to 0x9F and 0xE0 to 0xFC are lead bytes, while the gap
// from 0xA0 to 0xDF holds single-byte characters. The lower-case name must select the same ranges.
TEST(LeadBytes, FromTheCharacterSet) {
    for (const char *set : {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J", "shift_jis"}) {
        load_lead_bytes(set);
        EXPECT_EQ(lead_byte_range_count, 2) << set;
        EXPECT_TRUE(is_lead_byte(0x81));
        EXPECT_TRUE(is_lead_byte(0x9F));
        EXPECT_FALSE(is_lead_byte(0xA0));
        EXPECT_FALSE(is_lead_byte(0xDF));
        EXPECT_TRUE(is_lead_byte(0xE0));
        EXPECT_TRUE(is_lead_byte(0xFC));
        EXPECT_FALSE(is_lead_byte(0xFD));
        EXPECT_FALSE(is_lead_byte('A'));
    }
    // The loop above leaves two ranges loaded, so a count of 0 here also shows that each load
    // replaces the earlier ranges. EUC-JP gets none although it is a multibyte set.
    for (const char *set : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", ""}) {
        load_lead_bytes(set);
        EXPECT_EQ(lead_byte_range_count, 0) << set;
        EXPECT_FALSE(is_lead_byte(0x81));
    }
}

// 0x95 0x5C is one character whose trail byte is the value of "\"; 0x83 0x2A one
// whose trail byte is the value of "*"; 0x81 0x2F one whose trail byte is "/".
TEST_F(ShiftJis, TrailBytesAreNoSeparatorsOrWildcards) {
    EXPECT_FALSE(holds_wildcard("\x83*.LZH"));
    EXPECT_FALSE(holds_wildcard("AB\x83*"));
    // The pair 0x83 0x2A is stepped over as one character, so the "?" after it is still seen as a
    // wildcard.
    EXPECT_TRUE(holds_wildcard("AB\x83*?"));
    EXPECT_EQ(directory_part_length("DIR\x81/NAME"), 0u);
    // The length includes the separator: the "/" at offset 1 gives 2, and the later "/" at offset
    // 5 is passed over as a trail byte.
    EXPECT_EQ(directory_part_length("D/IR\x81/NAME"), 2u);
    // Here the "\" at offset 4 is a trail byte but the "/" at offset 5 is a real separator, hence
    // 6.
    EXPECT_EQ(directory_part_length("DIR\x95\\/X"), 6u);
    EXPECT_TRUE(wildcard_match("\x83*.LZH", "\x83*.lzh"));
    // The "*" inside the pair has to match literally; taken as a wildcard it would swallow "xx".
    EXPECT_FALSE(wildcard_match("\x83*.LZH", "\x83xx.LZH"));
    EXPECT_TRUE(wildcard_match("?.LZH", "\x95\\.LZH"));  // one character of two bytes
    EXPECT_FALSE(wildcard_match("??.LZH", "\x95\\.LZH"));
}

TEST(LeadBytes, WithoutLeadBytesTheSameBytesAreSingleCharacters) {
    load_lead_bytes("UTF-8");
    EXPECT_TRUE(holds_wildcard("AB\x83*"));
    // With no lead bytes loaded, the "/" at offset 4 is a separator again, which gives 5.
    EXPECT_EQ(directory_part_length("DIR\x81/NAME"), 5u);
    EXPECT_TRUE(wildcard_match("??.LZH", "\x95\\.LZH"));
}

// Under UTF-8 a character is a whole UTF-8 sequence; a byte of no valid
// sequence is one character.
TEST(LeadBytes, UnderUtf8ACharacterIsAWholeSequence) {
    load_lead_bytes("UTF-8");
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"?.lzh", "あ.lzh", true},       {"??.lzh", "日本.lzh", true}, {"?.lzh", "日本.lzh", false},
        {"?本.lzh", "日本.lzh", true},   {"*本.lzh", "日本.lzh", true}, {"日*", "日本.lzh", true},
        {"?.lzh", "\xff.lzh", true},     {"??.lzh", "\xe6\x97.lzh", true},  // a cut sequence: two bytes
        {"?.lzh", "😀.lzh", true},       {"É.LZH", "é.lzh", false},  // case is folded in ASCII only
    };
    for (auto &c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    // The result counts bytes, not characters: two characters of three bytes each, plus the "/",
    // make 7.
    EXPECT_EQ(directory_part_length("日本/?.lzh"), 7u);
    load_lead_bytes("ANSI_X3.4-1968");
    EXPECT_FALSE(wildcard_match("?.lzh", "あ.lzh"));  // in the C locale a byte is a character
    EXPECT_TRUE(wildcard_match("???.lzh", "あ.lzh"));
    // This test has no fixture to restore the set, so it must put UTF-8 back itself.
    load_lead_bytes("UTF-8");
}

// A pattern must use up the whole name, so "*.LZH" rejects "a.lzh.bak". A star may stand for
// nothing, as both do in "**x", and the dot in "*.*" is literal, so a name without one fails. The
// names are ASCII, so the test loads no character set.
TEST(Wildcards, Matching) {
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.LZH", "old.lzh", true},  {"*.LZH", "GAME.Lzh", true}, {"*.LZH", "a.lzh.bak", false},
        {"?.LZH", "A.LZH", true},    {"?.LZH", "AB.LZH", false},  {"*", "x", true},
        {"a*b*c", "aXbYbZc", true},  {"a*b*c", "aXbYbZ", false}, {"*.*", "Makefile", false},
        {"**x", "x", true},          {"", "", true},               {"?", "", false},
    };
    for (auto &c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Builds an argv with a program name in slot 0, as main would receive it, and returns what follows
// that slot after expansion. The results are copied into strings, so they stay valid once the
// local argv is gone.
std::vector<std::string> expanded(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    std::string program = "tamoz";
    argv.push_back(&program[0]);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    ArgList list = expand_arguments(static_cast<int>(argv.size()), argv.data(), true);
    return std::vector<std::string>(list.args + 1, list.args + list.count);
}

#if TAMOZ_POSIX  // FIFOs, symbolic links and case-sensitive names (Windows: windows_test.cc)
// Runs f in dir and comes back.
template <typename F>
auto in_directory(const std::string &dir, F f) {
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    // The result is held until the old directory is restored. The checks are EXPECT_ because the
    // ASSERT_ macros cannot be used in a function that returns a value.
    auto result = f();
    EXPECT_EQ(chdir(here), 0);
    return result;
}

TEST(Wildcards, Expansion) {
    load_lead_bytes("UTF-8");
    TempDir dir;
    for (const char *n : {"A.LZH", "b.lzh", "C.Lzh", ".hidden.lzh", "notes.txt"}) write_file(dir / n, "x");
    mkdir((dir / "dir.lzh").c_str(), 0755);
    // The FIFO and the directory bear names that match "*.LZH" yet are missing from the expected
    // lists. Of the two links, the one to a file is listed and the one to a directory is not.
    mkfifo((dir / "x.lzh").c_str(), 0644);
    ASSERT_EQ(symlink("notes.txt", (dir / "link.lzh").c_str()), 0);
    ASSERT_EQ(symlink("dir.lzh", (dir / "dirlink.lzh").c_str()), 0);
    mkdir((dir / "SUB").c_str(), 0755);
    write_file(dir / "SUB/B.LZH", "x");
    write_file(dir / "SUB/A.LZH", "x");
    using V = std::vector<std::string>;
    struct {
        V args, expected;
    } cases[] = {
        {{"*.LZH"}, {"A.LZH", "C.Lzh", "b.lzh", "link.lzh"}},
        {{"?.LZH"}, {"A.LZH", "C.Lzh", "b.lzh"}},
        {{"SUB/*.LZH"}, {"SUB/A.LZH", "SUB/B.LZH"}},
        {{"Sub/*.LZH"}, {"Sub/*.LZH"}},  // a directory that does not exist
        {{"./SUB/?.lzh"}, {"./SUB/A.LZH", "./SUB/B.LZH"}},
        {{"*.ARJ"}, {"*.ARJ"}},
        {{"missing/*.LZH"}, {"missing/*.LZH"}},
        {{"/A", "first", "*.LZH", "/I", "last"}, {"/A", "first", "A.LZH", "C.Lzh", "b.lzh", "link.lzh", "/I", "last"}},
        {{"notes.txt", "", "plain"}, {"notes.txt", "", "plain"}},
        {{"*.*"}, {"A.LZH", "C.Lzh", "b.lzh", "link.lzh", "notes.txt"}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(in_directory(dir.path(), [&] { return expanded(c.args); }), c.expected) << c.args[0];
        // The same through the program: the names it reports, in order.
        std::vector<std::string> args = c.args;
        args.push_back("/A");
        RunResult r = run_tamoz(dir.path(), args);
        std::vector<std::string> reported, files;
        std::string lines = r.out.substr(banner().size());
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = lines.substr(at, end - at);
            // Neither the summary line nor a line that starts with a bell character names a file.
            if (line.find("transact/total") != std::string::npos || line.rfind("\a", 0) == 0) continue;
            std::string name = line.substr(0, line.find("   can't open"));
            // Strips the padding after the name. For the empty argument nothing but blanks
            // remains, so find_last_not_of gives npos, adding 1 wraps it to 0, and the name comes
            // out empty as expected.
            reported.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        }
        // Expected arguments that begin with "/" are options, which the program does not report as
        // files, so "/A" and "/I" are left out of the comparison.
        for (const std::string &e : c.expected)
            if (e.rfind("/", 0) != 0) files.push_back(e);
        EXPECT_EQ(reported, files) << c.args[0];
    }
}

#endif

TEST(Wildcards, RunExpandsPatternsItself) {
    TempDir dir;
    std::string a = fixture::level0(fixture::Entry()) + fixture::end_marker();
    write_file(dir / "one.lzh", a);
    write_file(dir / "TWO.LZH", a);
    RunResult r = run_tamoz(dir.path(), {"/T-", "/A", "*.LZH", "none*.lzh"});
    const std::string line = ":  " + std::string(26, ' ') + "\n";
    // Matches come in byte order, which puts upper case before lower case. The pattern without a
    // match is passed on unchanged, fails to open and still counts in the total of 3.
    EXPECT_EQ(r.out, banner() + "TWO.LZH             " + line + "one.lzh             " + line +
                         "none*.lzh              can't open     \n" + closing(0, 3));
    // "/?" is a pattern in "/": with nothing there that matches, it shows the usage text.
    struct stat before, after;
    ASSERT_EQ(stat("/", &before), 0);
    r = run_tamoz(dir.path(), {"/?"});
    ASSERT_EQ(stat("/", &after), 0);
    EXPECT_EQ(r.status, 255);
    // An unchanged modification time shows that the run neither stamped the root directory nor
    // created or removed an entry in it.
    EXPECT_EQ(before.st_mtime, after.st_mtime);
}

// Takes the place of args_realloc to make an allocation fail on demand.
void *failing_realloc(void *, size_t) { return nullptr; }

TEST(WildcardsDeathTest, RunningOutOfMemoryEndsWithStatus3) {
    // EXPECT_EXIT runs the block in a child process, so the replaced args_realloc does not reach
    // other tests. The anchored pattern requires the message to be all that is written to standard
    // error.
    EXPECT_EXIT(
        {
            args_realloc = failing_realloc;
            expanded({"a", "b"});
        },
        ::testing::ExitedWithCode(3), "^Abnormal program termination" + captured_line_end + "$");
}

}  // namespace
