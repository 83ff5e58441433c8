// Real archives: the shared corpus, archives that jlha wrote, and a
// cross-check of the /A2 listing against lhasa and bsdtar.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/decode.h"
#include "platform/fs.h"
#include "support.h"

namespace {

const std::string data_dir = std::string(TAMOZ_SOURCE_DIR) + "/tests/data";

void copy(const std::string &from, const std::string &to) {
    write_file(to, read_file(from));
    chmod(to.c_str(), 0644);
}

TEST(Corpus, ReportLinesAndFilesAfterwards) {
    std::string corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    const std::string future = "   future timestamp !? ", y1980 = "    80-01-01 00:00:00 ";
    struct {
        const char *name;
        std::string report;
        int64_t size;  // afterwards; -1: unchanged
        int64_t mtime; // afterwards; -1: unchanged
    } cases[] = {
        {"bugfix_0.lzh", ":  " + blanks26 + "    14-07-03 11:44:18 ", -1, 1404387858},
        {"filename_cp932.lzh", ":  " + blanks26 + "    11-03-18 18:28:12 ", -1, 1300472892},
        {"filename_utf16.lzh", ":  " + blanks26 + "    19-11-07 14:13:10 ", -1, 1573135990},
        {"header0.lzh", ":  " + blanks26 + future, -1, -1},  // it begins with directory entries (attribute 0x10)
        {"header1.lzh", ":  " + blanks26 + future, -1, -1},
        {"header2.lzh", ":  " + blanks26 + y1980, -1, 315532800},
        {"header3.lzh", ":  header level 3 is no support", -1, -1},
        {"lh0.lzh", ":       434 -     420 =    14" + y1980, 420, 315532800},
        {"lh6.lzh", ":  " + blanks26 + y1980, -1, 315532800},
        {"lh7.lzh", ":  " + blanks26 + y1980, -1, 315532800},
        {"oversize_header.lzh", ":  header level 3 is no support", -1, -1},
        {"symlink_missing_target.lzh", ":  " + blanks26, -1, -1},  // attribute 0, no entry time
        {"withjunk.lzh", ":       434 -     420 =    14" + y1980, 420, 315532800},
    };
    for (auto &c : cases) {
        TempDir dir;
        copy(corpus + "/" + c.name, dir / c.name);
        set_mtime(dir / c.name, 1000000000);
        std::string before = read_file(dir / c.name);
        RunResult r = run_tamoz(dir.path(), {"/A", c.name});
        EXPECT_EQ(r.out, banner() + padded(c.name) + c.report + "\n" +
                             closing(c.report.find("level 3") != std::string::npos || c.report == ":  " + blanks26 ? 0 : 1, 1))
            << c.name;
        std::string after = read_file(dir / c.name);
        if (c.size < 0) EXPECT_EQ(after, before) << c.name;
        else EXPECT_EQ(after, before.substr(0, static_cast<size_t>(c.size))) << c.name;
        EXPECT_EQ(get_mtime(dir / c.name), c.mtime < 0 ? 1000000000 : c.mtime) << c.name;
    }
}

// Every file below dir, by its path, in byte order.
void files_below(const std::string &dir, std::vector<std::string> &paths) {
    struct Found {
        std::string dir;
        std::vector<std::string> files, dirs;
    } found{dir, {}, {}};
    dir_each_entry(
        dir.c_str(),
        [](const char *name, bool is_directory, void *context) {
            Found &f = *static_cast<Found *>(context);
            (is_directory ? f.dirs : f.files).push_back(f.dir + "/" + name);
        },
        &found);
    std::sort(found.files.begin(), found.files.end());
    std::sort(found.dirs.begin(), found.dirs.end());
    paths.insert(paths.end(), found.files.begin(), found.files.end());
    for (const std::string &d : found.dirs) files_below(d, paths);
}

// The value of a key in a JSON line of the report, as its text ("" when absent).
std::string json_value(const std::string &line, const std::string &key) {
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// Every archive of lhasa's test set that the program walks to its end
// marker (with /X: of any system), cut right before that marker, as a
// download cut at an entry's end leaves it: each one gives "end?", and
// stays as it is.
TEST(Corpus, EveryArchiveWithoutItsEndMarkerGivesEnd) {
    const std::string lhasa = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/lhasa/archives";
    if (!exists(lhasa)) GTEST_SKIP() << "no ../shared/corpus/lhasa beside the project";
    std::vector<std::string> paths;
    files_below(lhasa, paths);
    TempDir whole, cut;
    std::vector<std::string> names, args = {"--json", "/X", "/N", "/T-"};
    for (const std::string &path : paths) {
        std::string name = path.substr(lhasa.size() + 1);
        for (char &c : name)
            if (c == '/') c = '-';
        copy(path, whole / name);
        names.push_back(name);
        args.push_back(name);
    }
    std::istringstream lines(run_tamoz(whole.path(), args).out);
    std::vector<std::string> cut_names;
    std::string expected;
    for (std::string line; std::getline(lines, line);) {
        std::string name = json_value(line, "file");
        if (name.size() < 2 || json_value(line, "status") != "\"ok\"" || json_value(line, "end_marker") != "true") continue;
        name = name.substr(1, name.size() - 2);
        std::string bytes = read_file(whole / name);
        size_t marker = bytes.size() - static_cast<size_t>(std::stoll(json_value(line, "dust"))) - 1;
        ASSERT_EQ(bytes[marker], '\0') << name;
        write_file(cut / name, bytes.substr(0, marker));
        cut_names.push_back(name);
        std::string found = json_value(line, "found");
        expected += padded(name) + (found == "\"plain\"" ? ":  " : found == "\"prefix\"" ? "m  " : "e  ") +
                    "end?  no end marker       \n";
    }
    EXPECT_GT(cut_names.size(), 150u);  // lhasa's set holds some two hundred such archives
    std::vector<std::string> again = {"/A", "/X", "/T-", "/P-"};
    again.insert(again.end(), cut_names.begin(), cut_names.end());
    auto before = snapshot(cut.path());
    RunResult r = run_tamoz(cut.path(), again);
    EXPECT_EQ(r.out, banner() + expected + closing(0, static_cast<int>(cut_names.size())));
    EXPECT_EQ(snapshot(cut.path()), before);
}

// True when the program decodes the method: an entry of it is checked, never "not checked".
bool decoded(const std::string &method_id) {
    static Decoder *decoder = decoder_new();
    struct Nothing {
        static long read(void *, uint8_t *, long) { return 0; }
    };
    DataSource none = {Nothing::read, nullptr};
    return check_data(*decoder, method_of(method_id.c_str(), 0, 'M'), none, 1, 0).check != DATA_NOT_CHECKED;
}

// With /X every archive of lhasa's test set, of every archiver and system,
// is found and walked to its end marker, every entry of it checked (but for
// regression/truncated.lzh, cut short, as its README says); without /X every
// one that begins its file with LHa's header is found there.
TEST(Corpus, EveryArchiveOfLhasasSetWalkedAndChecked) {
    std::string lhasa = lhasa_corpus_dir();
    if (lhasa.empty()) GTEST_SKIP() << "no ../shared/corpus/lhasa beside the project";
    std::vector<std::string> paths;
    files_below(lhasa, paths);
    TempDir dir;
    std::map<std::string, std::string> begins_with_header;  // name: its method id
    std::vector<std::string> names;
    for (const std::string &path : paths) {
        std::string name = path.substr(lhasa.size() + 1);
        for (char &c : name)
            if (c == '/') c = '-';
        // 4.7 GB of zeros: decoded by a test of its own.
        if (name == "morphos_lha_2717-h2_huge.lzh") continue;
        copy(path, dir / name);
        names.push_back(name);
        std::string head = read_file(path).substr(0, 7);
        if (head.size() == 7 && head.compare(2, 3, "-lh") == 0 && head[6] == '-') begins_with_header[name] = head.substr(2);
    }
    std::vector<std::string> checked = {"--json", "/X", "/V", "/A2", "/N", "/T-"}, plain = {"--json", "/N", "/T-"};
    checked.insert(checked.end(), names.begin(), names.end());
    plain.insert(plain.end(), names.begin(), names.end());
    int archives = 0, entries = 0, found = 0;
    std::istringstream lines(run_tamoz(dir.path(), checked).out);
    for (std::string line; std::getline(lines, line);) {
        std::string name = json_value(line, "file");
        if (name.size() < 2) continue;
        name = name.substr(1, name.size() - 2);
        bool text = name.find("README") != std::string::npos || name.find("LICENSE") != std::string::npos;
        if (text) {
            EXPECT_EQ(json_value(line, "status"), "\"no-archive\"") << name;
            continue;
        }
        ++archives;
        if (name == "regression-truncated.lzh") {
            EXPECT_EQ(json_value(line, "status"), "\"truncated\"") << name;
            continue;
        }
        EXPECT_EQ(json_value(line, "status"), "\"ok\"") << name;
        EXPECT_EQ(json_value(line.substr(line.rfind("\"check\": ")), "check"), "\"ok\"") << name;  // the file's, behind its headers'
        // Each header's check, and its method.
        for (size_t at = line.find("{\"start\": "); at != std::string::npos; at = line.find("{\"start\": ", at + 1)) {
            std::string header = line.substr(at, line.find('}', line.find("\"past_damage\"", at)) - at);
            std::string check = json_value(header, "check"), id = json_value(header, "method_id");
            ASSERT_EQ(id.size(), 7u) << name;
            id = id.substr(1, 5);
            if (check == "\"not-checked\"") EXPECT_FALSE(decoded(id)) << name << ": " << id << " is decoded, yet not checked";
            else EXPECT_TRUE(check == "\"ok\"" || check == "\"none\"") << name << ": " << check;
            ++entries;
        }
    }
    EXPECT_GT(archives, 220);
    EXPECT_GT(entries, 300);
    std::istringstream without(run_tamoz(dir.path(), plain).out);
    for (std::string line; std::getline(without, line);) {
        std::string name = json_value(line, "file");
        if (name.size() < 2 || !begins_with_header.count(name.substr(1, name.size() - 2))) continue;
        EXPECT_EQ(json_value(line, "found"), "\"plain\"") << name;
        ++found;
    }
    EXPECT_EQ(found, static_cast<int>(begins_with_header.size()));
    EXPECT_GT(found, 180);
}

// header0.lzh begins with directory entries (attribute 0x10): it is found at
// its first header, and its rows are lhasa's six entries.
TEST(Corpus, DirectoryEntriesFirst) {
    std::string corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    TempDir dir;
    copy(corpus + "/header0.lzh", dir / "h.lzh");
    RunResult r = run_tamoz(dir.path(), {"/A2", "/T-", "h.lzh"});
    EXPECT_EQ(r.out.substr(banner().size(), 23), padded("h.lzh") + ":  ");
    EXPECT_NE(r.out.find("      0     40     40      0      0 ?0d 0000     980102 090000  4:dir\\\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    272    313    347     78     34 ?05 15D5     980102 090000  5:file2\n" + blanks26 + "\n"),
              std::string::npos) << r.out;
}

// The self-extracting programs of lhasa's test set (DOS, Windows, the Amiga,
// the X68000, the Atari ST, a .COM) are found behind their code and handled
// as self-extractors: their lines stay what they were.
TEST(Corpus, SelfExtractorsOfLhasasSet) {
    std::string corpus = lhasa_corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus/lhasa beside the project";
    const std::string none = "e  " + blanks26;
    struct {
        const char *path;
        std::vector<std::string> options;
        std::string report;  // behind the padded name
    } cases[] = {
        {"lha213/sfx.exe", {}, none + "    10-01-01 00:00:00 "},
        {"lha255e/sfx.exe", {}, none + "    10-01-01 00:00:00 "},
        {"lhmelt_16536/sfx_winsfx_213.exe", {}, none + "    10-01-01 01:00:00 "},
        {"lhmelt_16536/sfx_winsfxm_250.exe", {}, none + "    10-01-01 01:00:00 "},
        {"lha_amiga_122/sfx.run", {"/X"}, "e  ish?    7126 Bytes over       91-12-10 21:50:44 "},
        {"lha_x68k_213/sfx.x", {}, none + "    12-04-04 21:44:26 "},
        {"lharc_atari_313a/sfx.tos", {}, "e  ish?    7197 Bytes over       11-12-11 18:30:36 "},
        {"lharc113/sfx.com", {}, none + "    10-01-01 00:00:00 "},
        // With /X: the archive behind a program's code past its first 20480
        // bytes (where the program's header tells its length, from there), and
        // LArc's and PMarc's (PMarc's code behind a pseudo header "-pms-").
        {"explzh_723/declha_sfx_ansi.exe", {"/X"}, none + "    10-01-01 01:00:00 "},    // at 36352, 512 behind the sections
        {"explzh_723/declha_sfx_unicode.exe", {"/X"}, none + "    10-01-01 01:00:00 "}, // at 66532
        {"lh2_222/sfx.exe", {"/X"}, none + "    09-12-31 20:00:00 "},                 // at 22961, the DOS length
        {"lhmelt_16536/sfx_winsfx32_213.exe", {"/X"}, none + "    10-01-01 00:00:00 "}, // at 31744, behind the sections
        {"lhmelt_16536/sfx_winsfx32m_250.exe", {"/X"}, none + "    10-01-01 00:00:00 "},
        {"larc333/sfx.com", {"/X"}, none + "    10-05-06 23:17:54 "},
        {"pmarc2/sfx.com", {"/X"}, "e  " + cut(9344, 9286)},  // CP/M's padding behind the end marker; no entry time
    };
    for (auto &c : cases) {
        TempDir dir;
        std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        copy(corpus + "/" + c.path, dir / name);
        std::string before = read_file(dir / name);
        std::vector<std::string> args = {"/A"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(name);
        RunResult r = run_tamoz(dir.path(), args);
        bool kept = c.report.find("ish?") != std::string::npos;
        if (c.report.find(" = ") != std::string::npos) {  // cut: the padding alone
            EXPECT_EQ(r.out, banner() + padded(name) + c.report + "\n" + closing(1, 1)) << c.path;
            EXPECT_EQ(read_file(dir / name), before.substr(0, before.size() - 58)) << c.path;
            continue;
        }
        EXPECT_EQ(r.out, banner() + padded(name) + c.report + "\n" + closing(kept ? 0 : 1, 1)) << c.path;
        EXPECT_EQ(read_file(dir / name), before) << c.path;
    }
}

// One bit of a size flipped in a level-2 header of LHMelt, whose common
// extended header holds the header's CRC and one byte more: the walk would
// land on a 0 inside the last entry's data and cut 128 of its bytes.
TEST(Corpus, FlippedBitInALevelTwoHeaderOfLhmelt) {
    std::string corpus = lhasa_corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus/lhasa beside the project";
    TempDir dir;
    std::string bytes = read_file(corpus + "/lhmelt_16536/h2_lh0.lzh");
    ASSERT_EQ(bytes.size(), 6907u);
    bytes[7] = static_cast<char>(bytes[7] ^ 0x80);
    write_file(dir / "h2.lzh", bytes);
    set_mtime(dir / "h2.lzh", 1000000000);
    RunResult r = run_tamoz(dir.path(), {"/A", "/I", "h2.lzh"});
    EXPECT_EQ(r.out, banner() + padded("h2.lzh") + ":  broken file? (-14)\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "h2.lzh"), bytes);
    EXPECT_EQ(get_mtime(dir / "h2.lzh"), 1000000000);
}

#if TAMOZ_POSIX  // the tree copied by cp
// Every archive of lhasa's test set, from some 25 archivers: no header's own
// CRC is wrong, no tail holds another kind of archive, and no archive is
// taken for one inside a container.
TEST(Corpus, NoRefusalsOverLhasasSet) {
    std::string corpus = lhasa_corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus/lhasa beside the project";
    TempDir dir;
    ASSERT_EQ(system(("cp -r '" + corpus + "' '" + dir / "set" + "' && chmod -R u+w '" + dir / "set" + "'").c_str()), 0);
    for (const char *x : {"/X-", "/X"}) {
        RunResult r = run_tamoz(dir / "set", {"/A", "/I", "/N", "/S", x, "*"});
        for (const char *refusal : {"(-14)", "arc?", "in ?"}) EXPECT_EQ(r.out.find(refusal), std::string::npos) << refusal << "\n" << r.out;
        EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 250);
    }
}
#endif

// Archives that jlha wrote at levels 0, 1 and 2 (made by tests/data/make-data.sh).
TEST(Jlha, WalkClassStampAndDust) {
    struct {
        const char *name, *klass;
        int64_t newest;
    } cases[] = {
        {"jlha-level0.lzh", "EXE", 871121472},
        {"jlha-level1.lzh", "EXE", 871121472},
        {"jlha-level2.lzh", "EXE", 871121472},
        {"jlha-pictures.lzh", "CG8", 789015846},
    };
    for (auto &c : cases) {
        TempDir dir;
        make_directory(dir / "EXE");
        make_directory(dir / "CG8");
        std::string original = read_file(data_dir + "/" + c.name);
        ASSERT_FALSE(original.empty()) << c.name;
        for (const std::string &dust : {std::string(), std::string(128, '\x1a'), std::string(1023, '\0')}) {
            write_file(dir / c.name, original + dust);
            set_mtime(dir / c.name, 1000000000);
            RunResult r = run_tamoz(dir.path(), {"/A", "/E", c.name});
            std::string line = r.out.substr(banner().size());
            EXPECT_EQ(line.substr(0, 23), padded(c.name) + ":  ") << c.name;
            EXPECT_NE(line.find(std::string("\t\t\tmove to ") + c.klass + "\n"), std::string::npos) << line;
            std::string moved = dir / (std::string(c.klass) + "/" + c.name);
            EXPECT_EQ(read_file(moved), original) << c.name << " with " << dust.size() << " bytes of dust";
            EXPECT_EQ(get_mtime(moved), c.newest) << c.name;
            ASSERT_EQ(remove(moved.c_str()), 0);
        }
    }
}

// A level-2 entry's compressed size lowered (bit rot, a bad tool): the walk
// would land inside the last entry's data and take a 0 there for the end
// marker. The header's own CRC tells, and every byte is kept.
TEST(Jlha, DamagedLevelTwoSizeKeepsEveryByte) {
    std::string original = read_file(data_dir + "/jlha-level2.lzh");
    ASSERT_EQ(original.size(), 30304u);
    std::string bytes = original.substr(0, 30254) + std::string(1, '\0');  // BIG.BIN last, at 213
    const size_t data_end = 30254;
    size_t lower = 1;
    while (bytes[data_end - lower] != '\0') ++lower;
    uint32_t packed = 30000 - static_cast<uint32_t>(lower);
    bytes.replace(213 + 7, 4, fixture::le32(packed));
    TempDir dir;
    write_file(dir / "a.lzh", bytes);
    set_mtime(dir / "a.lzh", 1000000000);
    RunResult r = run_tamoz(dir.path(), {"/A", "a.lzh"});
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":  broken file? (-14)\n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "a.lzh"), bytes);
    EXPECT_EQ(get_mtime(dir / "a.lzh"), 1000000000);
}

// A level-2 archive without an end marker whose last entry is empty (an
// empty file, a directory) ends right behind that header: every entry is
// read, but the missing marker is said (entries behind it may be lost).
TEST(Jlha, LevelTwoEndingInAnEmptyEntry) {
    fixture::Entry a, empty;
    a.name = "A.TXT";
    a.data = "hello";
    a.stamp = 1000000000;
    empty.name = "EMPTY.TXT";
    empty.data = "";
    empty.stamp = 1000000000;
    std::string bytes = fixture::level2_with_crc(a, {"\x01" + a.name}) + fixture::level2_with_crc(empty, {"\x01" + empty.name});
    TempDir dir;
    write_file(dir / "a.lzh", bytes);
    RunResult r = run_tamoz(dir.path(), {"/A2", "a.lzh"});
    EXPECT_NE(r.out.find(" 5:A.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 9:EMPTY.TXT\nend?  no end marker           01-09-09 01:46:40 \n"), std::string::npos) << r.out;
    EXPECT_EQ(get_mtime(dir / "a.lzh"), 1000000000);
    if (have("lhasa")) {
        EXPECT_NE(output_of("lhasa l '" + dir / "a.lzh" + "'").find("empty.txt"), std::string::npos);  // lhasa shows DOS names in lower case
    }
}

struct Row {
    long long packed, size;
    std::string method, crc, name;
    int level;
};

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The good rows of the program's /A2 listing.
std::vector<Row> listed_rows(const std::string &dir, const std::string &name) {
    RunResult r = run_tamoz(dir, {"/A2", "/T-", "/P-", name}, {{"TZ=UTC0", "LC_ALL=C"}, ""});
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        long long start, data, next, org, arc;
        unsigned crc;
        char os, level, method;
        int name_length, consumed = 0;
        if (line.size() < 60 || line[0] != ' ') continue;
        for (char &ch : line)
            if (ch == '\0') ch = '?';  // an OS id of 0 is printed as its byte
        if (sscanf(line.c_str(), "%7lld%7lld%7lld%7lld%7lld %c%c%c %4X %n", &start, &data, &next, &org, &arc, &os,
                   &level, &method, &crc, &consumed) < 9 || consumed == 0)
            continue;
        size_t colon = line.find(':', 60);
        if (colon == std::string::npos || sscanf(line.c_str() + colon - 2, "%2d", &name_length) != 1) continue;
        char hex[8];
        snprintf(hex, sizeof hex, "%04x", crc);
        rows.push_back({arc, org, std::string("-lh") + method + "-", hex, line.substr(colon + 1), level - '0'});
    }
    return rows;
}

// lhasa's verbose listing: PACKED SIZE RATIO METHOD CRC STAMP NAME, and `lhasa lv` for the levels.
std::vector<Row> lhasa_rows(const std::string &path) {
    std::vector<Row> rows;
    std::istringstream in(output_of("lhasa v '" + path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        size_t m = line.find(" -l");
        if (m == std::string::npos || line.size() < m + 12) continue;
        std::istringstream before(line.substr(0, m)), after(line.substr(m + 1));
        std::vector<std::string> words;
        for (std::string w; before >> w;) words.push_back(w);
        if (words.size() < 3) continue;
        Row row;
        row.packed = std::stoll(words[words.size() - 3]);
        row.size = std::stoll(words[words.size() - 2]);
        after >> row.method >> row.crc;
        size_t name_at = line.find(" " + row.crc + " ", m) + row.crc.size() + 2 + 13;  // behind the 12-column stamp
        row.name = line.size() > name_at ? line.substr(name_at) : "";
        row.level = -1;
        rows.push_back(row);
    }
    std::istringstream levels(output_of("lhasa lv '" + path + "' 2>/dev/null"));
    size_t i = 0;
    while (std::getline(levels, line) && i < rows.size()) {
        size_t open = line.rfind(" [");
        if (open != std::string::npos && line.size() == open + 4 && line.back() == ']') rows[i++].level = line[open + 2] - '0';
    }
    return rows;
}

std::vector<long long> bsdtar_sizes(const std::string &path) {
    std::vector<long long> sizes;
    std::istringstream in(output_of("bsdtar -tvf '" + path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string mode, links, owner, group;
        long long size;
        if (words >> mode >> links >> owner >> group >> size) sizes.push_back(size);
    }
    return sizes;
}

// Every good row the program lists stands, in order, in lhasa's listing of
// the same archive (the program may start later: a directory entry's
// attribute is no archive start) with the same sizes, method, CRC, level,
// and, for files with plain names, the same name.
// Compares the good rows of our listing of each archive with lhasa's and
// bsdtar's; counts the rows and the names compared.
void cross_check(const std::vector<std::string> &paths, int *compared, int *names) {
    *compared = *names = 0;
    for (const std::string &path : paths) {
        TempDir dir;
        copy(path, dir / "a.lzh");
        std::vector<Row> ours = listed_rows(dir.path(), "a.lzh"), theirs = lhasa_rows(path);
        ASSERT_FALSE(ours.empty()) << path;
        size_t offset = 0;
        while (offset + ours.size() <= theirs.size() &&
               !(theirs[offset].crc == ours[0].crc && theirs[offset].size == ours[0].size &&
                 theirs[offset].packed == ours[0].packed))
            ++offset;
        ASSERT_LE(offset + ours.size(), theirs.size()) << path;
        for (size_t i = 0; i < ours.size(); ++i) {
            const Row &a = ours[i], &b = theirs[offset + i];
            EXPECT_EQ(a.packed, b.packed) << path << " row " << i;
            EXPECT_EQ(a.size, b.size) << path << " row " << i;
            EXPECT_EQ(a.method, b.method) << path << " row " << i;
            EXPECT_EQ(a.crc, b.crc) << path << " row " << i;
            EXPECT_EQ(a.level, b.level) << path << " row " << i;
            bool plain = a.method != "-lhd-" && !a.name.empty();
            for (char ch : a.name) plain = plain && ch > 0x20 && ch < 0x7f && ch != '|';
            if (plain) {
                std::string theirs_name = lower(b.name);
                std::string base = theirs_name.substr(theirs_name.rfind('/') + 1);
                EXPECT_EQ(lower(a.name), base) << path << " row " << i;
                ++*names;
            }
            ++*compared;
        }
        std::vector<long long> sizes = bsdtar_sizes(path);
        ASSERT_GE(sizes.size(), offset + ours.size()) << path;
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].size, sizes[offset + i]) << path << " row " << i;
    }
}

TEST(CrossCheck, JlhaArchivesAgreeWithLhasaAndBsdtar) {
    if (!have("lhasa") || !have("bsdtar")) GTEST_SKIP() << "lhasa or bsdtar is not installed";
    std::vector<std::string> paths;
    for (const char *n : {"jlha-level0.lzh", "jlha-level1.lzh", "jlha-level2.lzh", "jlha-pictures.lzh"})
        paths.push_back(data_dir + "/" + n);
    int compared, names;
    cross_check(paths, &compared, &names);
    EXPECT_EQ(compared, 20);
    EXPECT_EQ(names, 20);
}

TEST(CrossCheck, SharedCorpusAgreesWithLhasaAndBsdtar) {
    if (!have("lhasa") || !have("bsdtar")) GTEST_SKIP() << "lhasa or bsdtar is not installed";
    std::string corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    std::vector<std::string> paths;
    for (const char *n : {"bugfix_0.lzh", "filename_cp932.lzh", "filename_utf16.lzh", "header0.lzh", "header1.lzh",
                          "header2.lzh", "lh0.lzh", "lh6.lzh", "lh7.lzh", "oversize_header.lzh", "withjunk.lzh"})
        paths.push_back(corpus + "/" + n);
    int compared, names;
    cross_check(paths, &compared, &names);
    EXPECT_GT(compared, 30);
    EXPECT_GT(names, 10);
}

}  // namespace
