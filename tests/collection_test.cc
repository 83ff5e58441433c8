// For whole collections: the dry run (/N), the JSON report (--json) and the
// walk through subdirectories (/S).
#include <gtest/gtest.h>
#include <stdio.h>
#if TAMOZ_POSIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support.h"

namespace {

using fixture::dos;
using fixture::Entry;

std::string archive_of(const std::vector<std::string> &names, uint32_t stamp = Entry().stamp) {
    std::string bytes;
    for (const std::string &n : names) {
        Entry e;
        e.name = n;
        e.stamp = stamp;
        bytes += fixture::level0(e);
    }
    return bytes + fixture::end_marker();
}

// A path as the program composes it, with the platform's separator.
std::string native(std::string path) {
    for (char &c : path)
        if (c == '/') c = fs_separator;
    return path;
}

// The same as a JSON string.
std::string json_path(const std::string &path) {
    std::string text = "\"";
    for (char c : native(path)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text + "\"";
}

// A small collection that needs every kind of attention.
void make_collection(const TempDir &dir) {
    std::string game = archive_of({"GAME.EXE"});
    make_directory(dir / "EXE");
    write_file(dir / "cut.lzh", game + "dust");
    write_file(dir / "big.lzh", game + std::string(2000, 'z'));
    write_file(dir / "future.lzh", archive_of({"A.TXT"}, dos(2099, 1, 1, 0, 0, 0)) + "x");
    write_file(dir / "stamp.lzh", archive_of({"PIC.JPG"}));
    write_file(dir / "taken.lzh", game);
    write_file(dir / "EXE/taken.lzh", "already here");
    std::string bad = game.substr(0, game.size() - 1) + archive_of({"B.TXT"});
    bad[game.size()] = static_cast<char>(bad[game.size()] + 1);
    write_file(dir / "broken.lzh", bad);
    write_file(dir / "second.lzh", game + archive_of({"X.TXT"}));
    write_file(dir / "program.exe", "MZ" + std::string(600, '\x90') + game + "code");
    write_file(dir / "none.txt", "no archive here");
    write_file(dir / "readonly.lzh", game + "dust");
    make_read_only(dir / "readonly.lzh");
    for (const char *n : {"cut.lzh", "big.lzh", "future.lzh", "stamp.lzh", "taken.lzh", "broken.lzh", "second.lzh",
                          "program.exe", "none.txt"})
        set_mtime(dir / n, 946684800);
}

const std::vector<std::string> collection_files = {"big.lzh",   "broken.lzh",  "cut.lzh",      "future.lzh", "none.txt",
                                                   "program.exe", "readonly.lzh", "second.lzh", "stamp.lzh", "taken.lzh"};

// /N changes nothing on disk and prints the lines the real run prints.
TEST(DryRun, ChangesNothingAndPrintsTheRealRunsLines) {
    TempDir dry, real;
    make_collection(dry);
    make_collection(real);
    std::vector<std::string> args = {"/A", "/E"};
    args.insert(args.end(), collection_files.begin(), collection_files.end());
    auto before = snapshot(dry.path());
    std::vector<std::string> dry_args = args;
    dry_args.push_back("/N");
    RunResult shown = run_tamoz(dry.path(), dry_args);
    EXPECT_EQ(snapshot(dry.path()), before);
    RunResult done = run_tamoz(real.path(), args);
    EXPECT_NE(snapshot(real.path()), before);
    EXPECT_EQ(shown.out, done.out + "dry run (/N): nothing was changed\n");
    EXPECT_NE(done.out.find("\t\t\tmove to EXE\n"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("cut.lzh             :        41 -      37 =     4"), std::string::npos) << done.out;
    // --dry-run is /N
    dry_args.back() = "--dry-run";
    EXPECT_EQ(run_tamoz(dry.path(), dry_args).out, shown.out);
    EXPECT_EQ(snapshot(dry.path()), before);
}

#if TAMOZ_POSIX  // access times (Windows: see the README)
// A dry run reads each file, and leaves even its access time as it was
// where the system lets it; where the system refuses, it reads as before.
TEST(DryRun, LeavesAccessTimesAlone) {
    TempDir dir;
    if (!reads_set_access_times(dir.path())) GTEST_SKIP() << "the file system here keeps no access times";
    write_file(dir / "a.lzh", archive_of({"GAME.EXE"}) + "dust");
    age_access_time(dir / "a.lzh");
    RunResult r = run_tamoz(dir.path(), {"/N", "/A", "a.lzh"});
    EXPECT_EQ(r.out, banner() + padded("a.lzh") + ":        41 -      37 =     4    25-04-12 09:33:02 \n" + closing(1, 1) +
                         "dry run (/N): nothing was changed\n");
    EXPECT_EQ(get_atime(dir / "a.lzh"), aged_access_time);
    RunResult refused = run_tamoz(dir.path(), {"/N", "/A", "a.lzh"},
                                  {{"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_FAIL=noatime"}, ""});
    EXPECT_EQ(refused.out, r.out);
}
#endif

// The JSON Lines of a run, read by a real JSON parser: for each file its
// keys and their values as JSON texts; the closing object under "".
std::map<std::string, std::map<std::string, std::string>> parsed(const std::string &out) {
    TempDir io;
    write_file(io / "out", out);
    write_file(io / "read.py",
               "import json, sys\n"
               "for line in open(sys.argv[1], encoding='utf-8'):\n"
               "    o = json.loads(line)\n"
               "    print(o.get('file', ''), end='')\n"
               "    for k in sorted(o):\n"
               "        if k != 'file': print('\\t' + k + '=' + json.dumps(o[k], ensure_ascii=False, sort_keys=True), end='')\n"
               "    print()\n");
    std::string text = output_of("python3 \"" + io / "read.py" + "\" \"" + io / "out" + "\" 2>&1");
    std::map<std::string, std::map<std::string, std::string>> files;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string file, field;
        std::getline(fields, file, '\t');
        auto &keys = files[file];
        while (std::getline(fields, field, '\t')) keys[field.substr(0, field.find('='))] = field.substr(field.find('=') + 1);
        if (line.find('\t') == std::string::npos) keys["error"] = line;  // the parser's complaint
    }
    return files;
}

const char *const every_key[] = {"path", "found", "start", "entries", "status", "reason", "header_status", "dust",
                                 "dust_action", "newest", "stamp_action", "class", "moved_to", "moved_to_path",
                                 "move_error", "check", "damaged_entries", "end_marker", "outcome", "only_any_system",
                                 "salvage", "result"};

TEST(Json, OneObjectPerFileForScripts) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    make_collection(dir);
    std::string level3 = archive_of({"A.TXT"});
    level3[20] = 3;
    write_file(dir / "level3.lzh", level3);
    Entry beyond;
    beyond.packed_size = 5000;
    write_file(dir / "short.lzh", fixture::level2(beyond));
    write_file(dir / "nomarker.lzh", fixture::level2(Entry()));
    write_file(dir / "pic.lzh", archive_of({"A.JPG"}));  // no CG8 directory
    write_file(dir / "zipped.lzh", archive_of({"GAME.EXE"}) + std::string("PK\5\6", 4) + std::string(18, '\0'));
    write_file(dir / "mail.txt", "Subject: a game\n\n" + archive_of({"GAME.EXE"}) + "\n");
    make_directory(dir / "sub");
    write_file(dir / "sub/up.lzh", archive_of({"GAME.EXE"}));
    std::vector<std::string> args = {"--json", "/E", "/Z"};
    args.insert(args.end(), collection_files.begin(), collection_files.end());
    for (const char *n : {"missing.lzh", "level3.lzh", "short.lzh", "nomarker.lzh", "pic.lzh", "zipped.lzh", "mail.txt"})
        args.push_back(n);
#if TAMOZ_POSIX  // names that are no UTF-8 and hold a control byte; symbolic links to files
    write_file(dir / "\x8a\xbf\x8e\x9a\x1b.lzh", archive_of({"\x8a\xbf.txt"}));  // Shift_JIS and a control byte
    write_file(dir / "real.lzh", archive_of({"GAME.EXE"}));
    ASSERT_EQ(symlink("real.lzh", (dir / "link.lzh").c_str()), 0);
    for (const char *n : {"\x8a\xbf\x8e\x9a\x1b.lzh", "link.lzh"}) args.push_back(n);
#endif
    RunResult r = run_tamoz(dir.path(), args);
    EXPECT_EQ(r.err, "\aIllegal option : /Z\n");
    EXPECT_EQ(r.status, 2);  // broken.lzh, short.lzh
    EXPECT_EQ(r.out.find("adjust LHa"), std::string::npos);
    RunResult up = run_tamoz(dir / "sub", {"--json", "/E", "../taken.lzh"});
    auto files = parsed(r.out);
    for (auto &kv : parsed(up.out)) files["sub:" + kv.first] = kv.second;
    struct {
        std::string file;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"cut.lzh", {{"path", "{\"text\": \"cut.lzh\"}"}, {"moved_to_path", "{\"text\": " + json_path("EXE/cut.lzh") + "}"},
                     {"found", "\"plain\""}, {"start", "0"}, {"entries", "1"}, {"status", "\"ok\""}, {"dust", "4"},
                     {"dust_action", "\"cut\""}, {"newest", "\"2025-04-12 09:33:02\""}, {"stamp_action", "\"set\""},
                     {"class", "\"EXE\""}, {"moved_to", json_path("EXE/cut.lzh")}, {"move_error", "null"},
                     {"end_marker", "true"}, {"result", "1"}, {"header_status", "null"}, {"reason", "null"},
                     {"outcome", "\"changed\""}, {"only_any_system", "false"}}},
        {"big.lzh", {{"dust", "2000"}, {"dust_action", "\"kept-large\""}, {"result", "-1"}, {"moved_to", "null"},
                     {"outcome", "\"look\""}}},
        {"future.lzh", {{"stamp_action", "\"future\""}, {"dust_action", "\"cut\""}, {"class", "null"},
                        {"outcome", "\"look\""}}},
        {"stamp.lzh", {{"dust_action", "\"none\""}, {"stamp_action", "\"set\""}, {"class", "\"CG8\""},
                       {"move_error", "\"no-directory\""}, {"outcome", "\"changed\""}}},  // no CG8: not sorted
        {"taken.lzh", {{"move_error", "\"exists\""}, {"moved_to", "null"}, {"moved_to_path", "null"},
                       {"outcome", "\"look\""}}},
        {"broken.lzh", {{"status", "\"broken\""}, {"header_status", "-7"}, {"entries", "1"}, {"dust", "null"},
                        {"dust_action", "null"}, {"stamp_action", "null"}, {"end_marker", "null"}, {"result", "-1"},
                        {"outcome", "\"damaged\""}}},
        {"second.lzh", {{"dust_action", "\"kept-archive\""}, {"outcome", "\"look\""}}},
        {"program.exe", {{"found", "\"program\""}, {"start", "602"}, {"dust_action", "\"kept-program\""}}},
        {"none.txt", {{"found", "null"}, {"start", "null"}, {"status", "\"no-archive\""}, {"entries", "0"}, {"result", "0"},
                      {"newest", "null"}, {"outcome", "\"no-archive\""}, {"only_any_system", "false"}}},
        {"readonly.lzh", {{"status", "\"cannot-open\""}, {"reason", "\"read-only\""}, {"found", "null"}, {"result", "-1"},
                          {"outcome", "\"look\""}}},
        {"missing.lzh", {{"status", "\"cannot-open\""}, {"reason", "\"missing\""}}},
        {"level3.lzh", {{"status", "\"unsupported-level\""}, {"header_status", "3"}, {"outcome", "\"look\""},
                        {"only_any_system", "true"}}},
        {"short.lzh", {{"status", "\"truncated\""}, {"dust", "null"}, {"outcome", "\"damaged\""}}},
        {"nomarker.lzh", {{"end_marker", "false"}, {"status", "\"ok\""}, {"entries", "1"}, {"dust", "0"},
                          {"dust_action", "\"no-end-marker\""}, {"stamp_action", "\"set\""}, {"result", "-1"},
                          {"outcome", "\"look\""}}},
        {"pic.lzh", {{"class", "\"CG8\""}, {"move_error", "\"no-directory\""}}},
        {"sub:../taken.lzh", {{"move_error", "\"outside\""}, {"outcome", "\"look\""}}},
        {"zipped.lzh", {{"dust", "22"}, {"dust_action", "\"kept-other-archive\""}, {"stamp_action", "\"set\""},
                        {"class", "\"EXE\""}, {"moved_to", "null"}, {"result", "-1"}}},
        {"mail.txt", {{"found", "\"program\""}, {"start", "17"}, {"status", "\"ok\""}, {"entries", "1"}, {"dust", "1"},
                      {"dust_action", "\"kept-container\""}, {"stamp_action", "null"}, {"class", "\"EXE\""},
                      {"moved_to", "null"}, {"result", "-1"}, {"outcome", "\"look\""}}},
#if TAMOZ_POSIX
        {"\xe6\xbc\xa2\xe5\xad\x97\x1b.lzh", {{"entries", "1"}}},  // the name converted; the parser read the escape
        {"link.lzh", {{"class", "\"EXE\""}, {"move_error", "\"link\""}}},
        {"", {{"transacted", "7"}, {"total", "19"}, {"status", "2"},
              {"summary", "{\"changed\": 4, \"damaged\": 2, \"directories_unread\": 0, \"files\": 19, \"fine\": 0, "
                          "\"lists_unread\": 0, \"look\": 12, \"no_archive\": 1, \"only_any_system\": 1, \"salvaged\": 0}"}}},
#else
        {"", {{"transacted", "5"}, {"total", "17"}, {"status", "2"},
              {"summary", "{\"changed\": 3, \"damaged\": 2, \"directories_unread\": 0, \"files\": 17, \"fine\": 0, "
                          "\"lists_unread\": 0, \"look\": 11, \"no_archive\": 1, \"only_any_system\": 1, \"salvaged\": 0}"}}},
#endif
    };
    for (auto &c : cases) {
        ASSERT_TRUE(files.count(c.file)) << c.file << "\n" << r.out;
        auto &keys = files[c.file];
        EXPECT_EQ(keys.count("error"), 0u) << keys["error"];
        if (!c.file.empty()) {
            for (const char *k : every_key) EXPECT_TRUE(keys.count(k)) << c.file << " lacks " << k;
        }
        for (auto &kv : c.expected) EXPECT_EQ(keys[kv.first], kv.second) << c.file << " " << kv.first;
    }
#if TAMOZ_POSIX
    EXPECT_NE(r.out.find("{\"file\": \"\xe6\xbc\xa2\xe5\xad\x97\\u001b.lzh\", "), std::string::npos) << r.out;
#endif
}

TEST(Json, DataChecksWithV) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    Entry bad;
    bad.crc = 0x1111;
    Entry other;
    other.method = "-lh9-";
    Entry directory;
    directory.method = "-lhd-";
    directory.data = "";
    write_file(dir / "good.lzh", fixture::level0(Entry()) + fixture::level0(directory) + fixture::end_marker());
    write_file(dir / "bad.lzh", fixture::level0(Entry()) + fixture::level1(bad) + fixture::level2(other) + fixture::end_marker());
    write_file(dir / "dusty.lzh", fixture::level0(bad) + fixture::end_marker() + "dust");
    write_file(dir / "none.txt", "no archive");
    RunResult r = run_tamoz(dir.path(), {"--json", "/V", "/A2", "/T-", "good.lzh", "bad.lzh", "dusty.lzh", "none.txt"});
    EXPECT_EQ(r.status, 2);
    auto files = parsed(r.out);
    EXPECT_EQ(files["good.lzh"]["check"], "\"ok\"");
    EXPECT_EQ(files["good.lzh"]["damaged_entries"], "0");
    EXPECT_EQ(files["bad.lzh"]["check"], "\"damaged\"");
    EXPECT_EQ(files["bad.lzh"]["damaged_entries"], "1");
    EXPECT_EQ(files["bad.lzh"]["result"], "-1");
    EXPECT_EQ(files["bad.lzh"]["dust_action"], "null");
    EXPECT_EQ(files["dusty.lzh"]["dust_action"], "null");  // damaged: no dust decision at all
    EXPECT_EQ(files["none.txt"]["check"], "\"unchecked\"");
    auto checks = [&](const std::string &file) {
        std::string headers = files[file]["headers"], found;
        for (size_t at = headers.find("\"check\": "); at != std::string::npos; at = headers.find("\"check\": ", at + 1))
            found += headers.substr(at + 9, headers.find(',', at) - at - 9) + " ";
        return found;
    };
    EXPECT_EQ(checks("good.lzh"), "\"ok\" \"none\" ");
    EXPECT_EQ(checks("bad.lzh"), "\"ok\" \"crc\" \"not-checked\" ");
    // Without /V every check is null and the files unchecked; the cut's own check still keeps the dust.
    r = run_tamoz(dir.path(), {"--json", "/A2", "/T-", "good.lzh", "dusty.lzh"});
    EXPECT_EQ(r.status, 2);  // dusty.lzh's last entry does not check
    files = parsed(r.out);
    EXPECT_EQ(files["good.lzh"]["check"], "\"unchecked\"");
    EXPECT_EQ(checks("good.lzh"), "null null ");
    EXPECT_EQ(files["dusty.lzh"]["dust_action"], "\"kept-crc\"");
    EXPECT_EQ(files["dusty.lzh"]["result"], "-1");
}

TEST(Json, HeadersWithA2AndWhatWouldBeDoneWithN) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    Entry e;
    e.name = "GAME.EXE";
    e.method = "-lh\x07-";
    write_file(dir / "a.lzh", fixture::level0(e) + fixture::level2(Entry()) + fixture::end_marker() + "dust");
    set_mtime(dir / "a.lzh", 946684800);
    auto before = snapshot(dir.path());
    RunResult r = run_tamoz(dir.path(), {"--json", "/A2", "/N", "a.lzh"});
    EXPECT_EQ(snapshot(dir.path()), before);
    auto keys = parsed(r.out)["a.lzh"];
    EXPECT_EQ(keys["dust_action"], "\"cut\"");
    EXPECT_EQ(keys["stamp_action"], "\"set\"");
    EXPECT_EQ(keys["headers"],
              "[{\"check\": null, \"crc\": 1704, \"data\": 32, \"ext\": \"EXE\", \"level\": 0, \"method\": \"\\u0007\", "
              "\"method_id\": \"-lh\\u0007-\", \"name\": \"GAME.EXE\", \"name_path\": {\"text\": \"GAME.EXE\"}, \"next\": 36, \"original\": 4, \"os\": \"?\", "
              "\"packed\": 4, \"past_damage\": false, \"start\": 0, \"time\": \"2025-04-12 09:33:02\", "
              "\"unused_bytes\": null}, "
              "{\"check\": null, \"crc\": 1704, \"data\": 73, \"ext\": \"TXT\", \"level\": 2, \"method\": \"0\", "
              "\"method_id\": \"-lh0-\", \"name\": \"FILE.TXT\", \"name_path\": {\"text\": \"FILE.TXT\"}, \"next\": 77, \"original\": 4, \"os\": \"M\", "
              "\"packed\": 4, \"past_damage\": false, \"start\": 36, \"time\": \"2018-02-20 16:26:08\", "
              "\"unused_bytes\": null}]");
    r = run_tamoz(dir.path(), {"--json", "/A2", "missing.lzh"});
    EXPECT_EQ(parsed(r.out)["missing.lzh"]["headers"], "[]");
}

#if TAMOZ_POSIX  // names that are no UTF-8
// "file" is for reading: names that are no UTF-8 are converted, so two files
// can show the same text. "path", "moved_to_path" and "name_path" are for
// scripts: the exact bytes, as text when they are UTF-8, else in base64.
TEST(Json, ExactNamesBesideTheShownOnes) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    make_directory(dir / "EXE");
    const std::string sjis = "\x83Q\x81[\x83\x80" "1.LZH", utf8 = "ゲーム1.LZH";  // ゲーム1.LZH in Shift_JIS and in UTF-8
    const std::vector<std::string> names = {sjis, utf8, "\xff\xfe.LZH", "\x80\x80.LZH"};
    for (const std::string &n : names) write_file(dir / n, archive_of({"GAME.EXE", "\x83Q\x81[\x83\x80.TXT", "ゲーム.TXT"}));
    std::vector<std::string> args = {"--json", "/A2", "/E", "/T-"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = run_tamoz(dir.path(), args);
    // Each path, and each entry's name_path, decoded by a real parser, as hex.
    TempDir io;
    write_file(io / "out", r.out);
    write_file(io / "read.py",
               "import base64, json, sys\n"
               "def exact(p):\n"
               "    return (p['text'].encode('utf-8') if 'text' in p else base64.b64decode(p['bytes'])).hex() if p else '-'\n"
               "for line in open(sys.argv[1], encoding='utf-8'):\n"
               "    o = json.loads(line)\n"
               "    if 'file' in o:\n"
               "        print(o['file'], exact(o['path']), exact(o['moved_to_path']), *[exact(h['name_path']) for h in o['headers']])\n");
    std::istringstream lines(output_of("python3 \"" + io / "read.py" + "\" \"" + io / "out" + "\" 2>&1"));
    auto hex = [](const std::string &bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    const std::string entries = " " + hex("GAME.EXE") + " " + hex("\x83Q\x81[\x83\x80.TXT") + " " + hex("ゲーム.TXT");
    const char *const shown[] = {"ゲーム1.LZH", "ゲーム1.LZH", "\ufffd\ufffd.LZH", "\ufffd\ufffd.LZH"};
    for (size_t i = 0; i < names.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << r.out;
        EXPECT_EQ(line, std::string(shown[i]) + " " + hex(names[i]) + " " + hex("EXE/" + names[i]) + entries) << i;
        EXPECT_TRUE(exists(dir / ("EXE/" + names[i]))) << i;
    }
    // As written: text for UTF-8, base64 for the rest.
    EXPECT_NE(r.out.find("\"path\": {\"bytes\": \"//4uTFpI\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\": {\"bytes\": \"gIAuTFpI\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\": {\"text\": \"ゲーム1.LZH\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"ゲーム.TXT\", \"name_path\": {\"bytes\": \"g1GBW4OALlRYVA==\"}"), std::string::npos) << r.out;
}
#endif

// /S: patterns through the whole tree, directory by directory, files in byte
// order before the directories below; hidden directories, links and
// unreadable directories are not entered (an unreadable one is said on
// standard error), and a symbolic link to a file is no file there.
TEST(Recursive, WalksTheTreeInOrder) {
    TempDir dir;
    std::string a = archive_of({"A.TXT"});
    for (const char *d : {"b", "b/deeper", "a", ".hidden", "c"}) make_directory(dir / d);
    for (const char *f : {"Z.lzh", "B.LZH", "b/x.lzh", "b/deeper/y.lzh", "a/w.lzh", ".hidden/h.lzh", "c/n.txt", ".top.lzh"})
        write_file(dir / f, a);
    // A loop of links never makes the run endless (on Windows where a junction can be made).
    ASSERT_TRUE(make_directory_link(dir / "b/loop", "..") || !TAMOZ_POSIX);
    auto line = [](const std::string &name) { return padded(native(name)) + ":  " + blanks26 + "\n"; };
    std::string tree = line("B.LZH") + line("Z.lzh") + line("a/w.lzh") + line("b/x.lzh") + line("b/deeper/y.lzh");
    int files = 5;
    RunOptions how;
    std::string said;
#if TAMOZ_POSIX  // an unreadable directory, through the preload shim; a symbolic link to a file
    make_directory(dir / "unreadable");
    write_file(dir / "unreadable/u.lzh", a);
    ASSERT_EQ(symlink("../B.LZH", (dir / "c/link.lzh").c_str()), 0);
    how = RunOptions({"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_FAIL=opendir"}, "");
    said = "tamoz: the directory unreadable cannot be read, so it was not walked: Permission denied\n";
#endif
    RunResult r = run_tamoz(dir.path(), {"/S", "/A", "/T-", "*.lzh"}, how);
    EXPECT_EQ(r.out, banner() + tree + closing(0, files));
    EXPECT_EQ(r.err, said + "tamoz: 5 files: 0 cut or stamped, 5 fine, 0 damaged, 0 salvaged, 0 to look at" +
                         (said.empty() ? "" : "; 1 directory could not be read") + "\n");
    r = run_tamoz(dir.path(), {"--recursive", "/A", "/T-", "b"}, how);  // a directory stands for all in and below it
    EXPECT_EQ(r.out, banner() + line("b/x.lzh") + line("b/deeper/y.lzh") + closing(0, 2));
    r = run_tamoz(dir.path(), {"/S", "/A", "/T-", native("b/*.LZH"), "B.LZH", "*.zip"}, how);
    EXPECT_EQ(r.out, banner() + line("b/x.lzh") + line("b/deeper/y.lzh") + line("B.LZH") + padded("*.zip") +
                         "   can't open     \n" + closing(0, 4));
    r = run_tamoz(dir.path(), {"/A", "/T-", "b"});  // without /S a directory is no file
    EXPECT_EQ(r.out, banner() + padded("b") + "   can't open     \n" + closing(0, 1));
}

#if TAMOZ_POSIX  // symbolic links to files, bind mounts, descriptors
// During /S a symbolic link is never processed, whatever it leads to: a link
// to a file outside the tree would have that file cut and stamped, one to a
// file inside would process it twice. A name given is processed as before.
TEST(Recursive, SymbolicLinksAreNeverProcessed) {
    TempDir dir;
    std::string dusty = archive_of({"A.TXT"}) + "dust";
    make_directory(dir / "outside");
    make_directory(dir / "tree");
    write_file(dir / "outside/far.lzh", dusty);
    write_file(dir / "tree/near.lzh", dusty);
    ASSERT_EQ(symlink("../outside/far.lzh", (dir / "tree/far.lzh").c_str()), 0);
    ASSERT_EQ(symlink("near.lzh", (dir / "tree/twice.lzh").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.lzh", (dir / "tree/dangling.lzh").c_str()), 0);
    set_mtime(dir / "outside/far.lzh", 946684800);
    RunResult r = run_tamoz(dir / "tree", {"/S", "/A", "*.lzh"});
    std::string n = std::to_string(dusty.size()), m = std::to_string(dusty.size() - 4);
    EXPECT_EQ(r.out, banner() + padded("near.lzh") + ":        " + n + " -      " + m + " =     4    25-04-12 09:33:02 \n" +
                         closing(1, 1));
    EXPECT_EQ(read_file(dir / "outside/far.lzh"), dusty);
    EXPECT_EQ(get_mtime(dir / "outside/far.lzh"), 946684800);
    r = run_tamoz(dir / "tree", {"/A", "far.lzh"});  // given by name, the link stands for its file
    EXPECT_NE(r.out.find(padded("far.lzh") + ":  "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "outside/far.lzh"), archive_of({"A.TXT"}));
}

// A directory met again on the way down (mounted inside itself) is not
// entered again, and neither is a class directory under another name (a
// mount of EXE as "exe", as a file system blind to case shows it).
TEST(Recursive, NoDirectoryIsEnteredTwice) {
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a private mount here";
    TempDir dir;
    for (const char *d : {"tree", "tree/sub", "tree/sub/loop", "tree/EXE", "tree/exe"}) make_directory(dir / d);
    write_file(dir / "tree/sub/a.lzh", archive_of({"A.TXT"}));
    write_file(dir / "tree/game.lzh", archive_of({"GAME.EXE"}));
    RunOptions mounted;
    mounted.shell = "unshare -m sh -c 'mount --bind tree tree/sub/loop && mount --bind tree/EXE tree/exe && cd tree && "
                    "exec \"$@\"' sh \"$@\"";
    RunResult r = run_tamoz(dir.path(), {"/S", "/E", "/A", "/T-", "*.lzh"}, mounted);
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "mounting failed: " << r.err;
    EXPECT_EQ(r.out, banner() + padded("game.lzh") + ":  " + blanks26 + "\n\t\t\tmove to EXE\n" + padded("sub/a.lzh") + ":  " +
                         blanks26 + "\n" + closing(0, 2));
    EXPECT_TRUE(exists(dir / "tree/EXE/game.lzh"));
}

// A tree deeper than a path can be long (PATH_MAX) and than descriptors may be
// open at once is walked whole: its files are found, cut, stamped and moved.
TEST(Recursive, TenThousandLevels) {
    TempDir dir;
    const int depth = 10000;
    std::string dusty = archive_of({"GAME.EXE"}) + "dust", bottom;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << level;
        int below = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = below;
        ASSERT_GE(fd, 0) << level;
        bottom += "d/";
        if (level == 5000 || level == depth) {
            int file = openat(fd, "a.lzh", O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(write(file, dusty.data(), dusty.size()), static_cast<ssize_t>(dusty.size()));
            close(file);
        }
    }
    ASSERT_EQ(mkdirat(fd, "EXE", 0755), 0);
    RunResult r = run_tamoz(dir.path(), {"/S", "/E", "/A", "*.lzh"});
    std::string cut = ":        " + std::to_string(dusty.size()) + " -      " + std::to_string(dusty.size() - 4) + " =     4" +
                      "    25-04-12 09:33:02 \n";
    EXPECT_EQ(r.out, banner() + bottom.substr(0, 2 * 5000) + "a.lzh" + cut + bottom + "a.lzh" + cut + "\t\t\tmove to EXE\n" +
                         closing(2, 2));
    EXPECT_EQ(r.err, "tamoz: 2 files: 2 cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at\n");
    struct stat st;
    EXPECT_EQ(fstatat(fd, "EXE/a.lzh", &st, 0), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(dusty.size() - 4));
    EXPECT_EQ(st.st_mtime, 1744450382);
    close(fd);
}
#endif

// /S with /E sorts each folder into class directories beside its files, and
// does not walk into class directories.
TEST(Recursive, SortsEachFolderWithE) {
    TempDir dir;
    for (const char *d : {"one", "one/EXE", "two", "two/EXE", "two/CG8", "EXE"}) make_directory(dir / d);
    write_file(dir / "one/game.lzh", archive_of({"GAME.EXE"}));
    write_file(dir / "one/EXE/old.lzh", archive_of({"OLD.EXE"}));
    write_file(dir / "two/pic.lzh", archive_of({"A.GIF"}));
    write_file(dir / "two/tool.lzh", archive_of({"T.COM"}));
    write_file(dir / "top.lzh", archive_of({"T.COM"}));
    RunResult r = run_tamoz(dir.path(), {"/S", "/E", "/A", "/T-", "*.lzh"});
    auto moved = [](const std::string &name, const char *head) {
        return padded(native(name)) + ":  " + blanks26 + "\n\t\t\tmove to " + head + "\n";
    };
    EXPECT_EQ(r.out, banner() + moved("top.lzh", "EXE") + moved("one/game.lzh", "EXE") + moved("two/pic.lzh", "CG8") +
                         moved("two/tool.lzh", "EXE") + closing(0, 4));
    for (const char *f : {"EXE/top.lzh", "one/EXE/game.lzh", "one/EXE/old.lzh", "two/CG8/pic.lzh", "two/EXE/tool.lzh"})
        EXPECT_TRUE(exists(dir / f)) << f;
    r = run_tamoz(dir.path(), {"/S", "/A", "/T-", "*.lzh"});  // without /E class directories are walked too
    EXPECT_NE(r.out.find(native("one/EXE/game.lzh")), std::string::npos) << r.out;
}

}  // namespace
