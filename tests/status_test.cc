// What a script is told: the exit status of /V, /R, /N and --json, each
// file's outcome and why it could not be opened, the JSON summary, the count
// on standard error after the closing line, and lists of names
// (--files-from, --null).
#include <gtest/gtest.h>
#if TAMOZ_POSIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support.h"

namespace {

using fixture::dos;
using fixture::Entry;

std::string archive_of(const std::string &name, uint32_t stamp = Entry().stamp) {
    Entry e;
    e.name = name;
    e.stamp = stamp;
    return fixture::level0(e) + fixture::end_marker();
}

const std::string game = archive_of("GAME.EXE");

// A path as the program composes it, with the platform's separator.
std::string native_path(std::string path) {
    for (char &c : path)
        if (c == '/') c = fs_separator;
    return path;
}

// The value of a key in one JSON line, as its text ("look", 2, null): enough
// for the flat keys read here, which hold no quotes.
std::string value_in(const std::string &line, const std::string &key) {
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return "(no " + key + ")";
    at += key.size() + 4;
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// The JSON lines of a run, the closing object last.
std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    return lines;
}

// The count that a run says on standard error, its last line.
std::string counts_line(const std::string &err) {
    size_t from = err.rfind("tamoz: ");
    return from == std::string::npos ? "" : err.substr(from);
}

struct StatusCase {
    const char *what;
    std::function<void(const TempDir &)> make;  // makes x.lzh (or leaves it missing)
    std::vector<std::string> more;             // options behind /T-
    const char *outcome;
    int status;                  // with /V, /R, /N or --json
    const char *name = "x.lzh";  // the file
};

// The status table: one file of each kind, alone in a run, gives its outcome
// in the JSON and its status in every mode a script uses; without those
// modes the status stays 0.
TEST(Statuses, EachKindOfFileGivesItsStatus) {
    auto bytes = [](std::string b) { return [b](const TempDir &dir) { write_file(dir / "x.lzh", b); }; };
    Entry beyond;
    beyond.packed_size = 5000;
    std::string broken = game.substr(0, game.size() - 1) + archive_of("B.TXT");
    broken[game.size()] = static_cast<char>(broken[game.size()] + 1);
    Entry bad_data;
    bad_data.crc = 0x1234;
    std::string level3 = game;
    level3[20] = 3;
    const StatusCase cases[] = {
        {"sound", bytes(game), {}, "fine", 0},
        {"no archive", bytes("no archive here"), {}, "no-archive", 0},
        {"dust cut", bytes(game + "dust"), {}, "changed", 0},
        {"stamped", bytes(game), {"/T"}, "changed", 0},
        {"moved", [](const TempDir &dir) { make_directory(dir / "EXE"); write_file(dir / "x.lzh", game); }, {"/E"}, "fine", 0},
        {"ish?", bytes(game + std::string(2000, 'z')), {}, "look", 1},
        {"lzh?", bytes(game + archive_of("X.TXT")), {}, "look", 1},
        {"arc?", bytes(game + std::string("PK\5\6", 4) + std::string(18, '\0')), {}, "look", 1},
        {"in ?", [](const TempDir &dir) { write_file(dir / "mail.txt", "Subject: a game\n\n" + game + "\n"); }, {},
         "look", 1, "mail.txt"},
        {"end?", bytes(fixture::level2(Entry())), {}, "look", 1},
        {"future stamp", bytes(archive_of("A.TXT", dos(2099, 1, 1, 0, 0, 0))), {"/T"}, "look", 1},
        {"only /X reads it", bytes(level3), {}, "look", 1},
        {"can't open", [](const TempDir &) {}, {}, "look", 1},
        {"a directory without /S", [](const TempDir &dir) { make_directory(dir / "x.lzh"); }, {}, "look", 1},
        {"not moved",
         [](const TempDir &dir) {
             make_directory(dir / "EXE");
             write_file(dir / "EXE/x.lzh", "taken");
             write_file(dir / "x.lzh", game);
         },
         {"/E"}, "look", 1},
        {"broken file?", bytes(broken), {}, "damaged", 2},
        {"-? (cut short)", bytes(fixture::level2(beyond)), {}, "damaged", 2},
        {"crc? (the last entry's data)", bytes(fixture::level0(bad_data) + fixture::end_marker() + "dust"), {},
         "damaged", 2},
        {"data? (/V)", bytes(fixture::level0(bad_data) + game), {}, "damaged", 2},
        {"salvaged (/R)", bytes(broken), {"/R"}, "salvaged", 2},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto args = [&c](std::vector<std::string> front) {
            front.push_back("/T-");
            front.insert(front.end(), c.more.begin(), c.more.end());
            front.push_back(c.name);
            return front;
        };
        {
            TempDir dir;
            c.make(dir);
            RunResult r = run_tamoz(dir.path(), args({"--json", "/V"}));
            std::vector<std::string> lines = lines_of(r.out);
            ASSERT_EQ(lines.size(), 2u) << r.out;
            EXPECT_EQ(value_in(lines[0], "outcome"), c.outcome) << lines[0];
            EXPECT_EQ(value_in(lines[1], "status"), std::to_string(c.status));
            EXPECT_EQ(r.status, c.status);
        }
        bool salvage = c.more.size() == 1 && c.more[0] == "/R";
        for (const char *mode : {"/V", "/N", "--json", ""}) {
            if (salvage && std::string(mode).empty()) continue;  // /R is a mode of its own
            TempDir dir;
            c.make(dir);
            RunResult r = run_tamoz(dir.path(), args(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{}));
            // Without /V, data is checked only where the dust is decided.
            int expected = !*mode && !salvage ? 0 : strcmp(c.what, "data? (/V)") == 0 && strcmp(mode, "/V") ? 0 : c.status;
            EXPECT_EQ(r.status, expected) << "mode " << mode;
        }
    }
}

// A run's status is that of its worst file; an empty directory under /S is
// no file, and a report that cannot be written is 3 (run_test.cc).
TEST(Statuses, TheWorstFileDecides) {
    TempDir dir;
    write_file(dir / "sound.lzh", game);
    write_file(dir / "ish.lzh", game + std::string(2000, 'z'));
    Entry beyond;
    beyond.packed_size = 5000;
    write_file(dir / "short.lzh", fixture::level2(beyond));
    make_directory(dir / "empty");
    EXPECT_EQ(run_tamoz(dir.path(), {"/V", "/T-", "sound.lzh"}).status, 0);
    EXPECT_EQ(run_tamoz(dir.path(), {"/V", "/T-", "sound.lzh", "ish.lzh"}).status, 1);
    EXPECT_EQ(run_tamoz(dir.path(), {"/V", "/T-", "short.lzh", "sound.lzh", "ish.lzh"}).status, 2);
    EXPECT_EQ(run_tamoz(dir.path(), {"/T-", "short.lzh", "sound.lzh", "ish.lzh"}).status, 0);  // no script's mode
    RunResult r = run_tamoz(dir.path(), {"/S", "/V", "/A", "/T-", "empty"});
    EXPECT_EQ(r.out, banner() + closing(0, 0));
    EXPECT_EQ(r.err, "tamoz: 0 files: 0 cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at\n");
    EXPECT_EQ(r.status, 0);
}

// Why a file could not be opened, in its JSON line.
TEST(Statuses, CannotOpenSaysWhy) {
    TempDir dir;
    write_file(dir / "readonly.lzh", game + "dust");
    make_read_only(dir / "readonly.lzh");
    make_directory(dir / "dir.lzh");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.lzh", "missing"},
        {native_path("nowhere/a.lzh"), "missing"},
        {"dir.lzh", "directory"},
        {"readonly.lzh", "read-only"},
    };
#if TAMOZ_POSIX
    ASSERT_EQ(mkfifo((dir / "fifo.lzh").c_str(), 0644), 0);
    cases.push_back({"fifo.lzh", "not a regular file"});
    cases.push_back({"/dev/null", "not a regular file"});
    cases.push_back({std::string(300, 'n'), "File name too long"});  // the system's words
#else
    cases.push_back({"NUL", "not a regular file"});
#endif
    std::vector<std::string> args = {"--json"};
    for (auto &c : cases) args.push_back(c.first);
    RunResult r = run_tamoz(dir.path(), args);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), cases.size() + 1) << r.out;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(value_in(lines[i], "status"), "cannot-open") << lines[i];
        EXPECT_EQ(value_in(lines[i], "reason"), cases[i].second) << lines[i];
        EXPECT_EQ(value_in(lines[i], "outcome"), "look") << lines[i];
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "readonly.lzh"), game + "dust");
}

// The summary closes the JSON lines: the files of each outcome, and the status.
TEST(Statuses, TheJsonSummaryCountsTheOutcomes) {
    TempDir dir;
    write_file(dir / "sound.lzh", game);
    write_file(dir / "cut.lzh", game + "dust");
    write_file(dir / "ish.lzh", game + std::string(2000, 'z'));
    write_file(dir / "none.txt", "text");
    std::string level3 = game;
    level3[20] = 3;
    write_file(dir / "level3.lzh", level3);
    RunResult r = run_tamoz(dir.path(), {"--json", "/T-", "sound.lzh", "cut.lzh", "ish.lzh", "none.txt", "level3.lzh",
                                         "missing.lzh"});
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[6], "{\"transacted\": 1, \"total\": 6, \"summary\": {\"files\": 6, \"fine\": 1, \"changed\": 1, "
                        "\"no_archive\": 1, \"salvaged\": 0, \"look\": 3, \"damaged\": 0, \"only_any_system\": 1, "
                        "\"directories_unread\": 0, \"lists_unread\": 0}, \"status\": 1}");
    EXPECT_EQ(value_in(lines[4], "only_any_system"), "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");  // no count on standard error without /S, /V, /R or --jobs
}

// After the closing line, with /S, /V, /R or --jobs: the files by outcome,
// on standard error; standard output is as it was.
TEST(Statuses, TheCountOnStandardError) {
    TempDir dir;
    write_file(dir / "sound.lzh", game);
    write_file(dir / "cut.lzh", game + "dust");
    write_file(dir / "ish.lzh", game + std::string(2000, 'z'));
    Entry beyond;
    beyond.packed_size = 5000;
    write_file(dir / "short.lzh", fixture::level2(beyond));
    std::string level3 = game;
    level3[20] = 3;
    write_file(dir / "level3.lzh", level3);
    write_file(dir / "none.txt", "text");
    const std::vector<std::string> files = {"sound.lzh", "cut.lzh", "ish.lzh", "short.lzh", "level3.lzh", "none.txt"};
    auto with = [&files](std::vector<std::string> args) {
        args.push_back("/T-");
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    const std::string said = "tamoz: 6 files: 1 cut or stamped, 1 fine, 1 without an archive, 1 damaged, 0 salvaged, "
                             "2 to look at (/A shows them); 1 holds an archive that only /X reads\n";
    RunResult plain = run_tamoz(dir.path(), with({"/N"}));
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 2);
    for (const std::vector<std::string> &mode : {std::vector<std::string>{"/N", "/V"}, {"/N", "/S"}}) {
        RunResult r = run_tamoz(dir.path(), with(mode));
        EXPECT_EQ(r.out, plain.out) << mode[1];
        EXPECT_EQ(r.err, said) << mode[1];
    }
    RunResult jobs = run_tamoz_once(dir.path(), with({"/N", "--jobs", "2"}));
    EXPECT_EQ(jobs.out, plain.out);
    EXPECT_EQ(jobs.err, said);
    RunResult all = run_tamoz(dir.path(), with({"/N", "/V", "/A"}));
    EXPECT_EQ(counts_line(all.err), "tamoz: 6 files: 1 cut or stamped, 1 fine, 1 without an archive, 1 damaged, "
                                    "0 salvaged, 2 to look at; 1 holds an archive that only /X reads\n");
    RunResult x = run_tamoz(dir.path(), with({"/N", "/V", "/X"}));  // /X reads the level-3 header
    EXPECT_EQ(counts_line(x.err).find("only /X"), std::string::npos) << x.err;
    std::string broken = game.substr(0, game.size() - 1) + archive_of("B.TXT");
    broken[game.size()] = static_cast<char>(broken[game.size()] + 1);
    write_file(dir / "broken.lzh", broken);
    RunResult salvage = run_tamoz(dir.path(), {"/R", "/N", "/T-", "broken.lzh", "sound.lzh", "short.lzh"});
    EXPECT_EQ(counts_line(salvage.err), "tamoz: 3 files: 0 cut or stamped, 1 fine, 1 damaged, 1 salvaged, 0 to look at\n");
    EXPECT_EQ(salvage.status, 2);
}

// A file in which nothing is found without /X, but /X would read an archive:
// its JSON line says so, and it needs a look.
TEST(Statuses, ArchivesThatOnlyXReads) {
    TempDir dir;
    Entry larc;
    larc.method = "-lz5-";
    Entry amiga;
    amiga.attribute = 0x00;
    std::string sfx = "MZ" + fixture::le16(0) + fixture::le16(60) + std::string(30720 - 6, '\0');  // 60 pages of code
    struct {
        const char *name;
        std::string bytes;
        bool only_x;
    } cases[] = {
        {"larc.lzs", fixture::level0(larc) + fixture::end_marker(), true},
        {"mail.txt", "Subject: a game\n\n" + fixture::level0(amiga) + fixture::end_marker(), true},
        {"sfx.exe", sfx + game, true},  // past the first 20480 bytes, behind the code
        {"text.txt", "no archive, not even with -lz5- in it", false},
        {"program.exe", sfx + "more code", false},
    };
    std::vector<std::string> args = {"--json", "/T-"};
    for (auto &c : cases) {
        write_file(dir / c.name, c.bytes);
        args.push_back(c.name);
    }
    for (bool x : {false, true}) {
        if (x) args.push_back("/X");
        std::vector<std::string> lines = lines_of(run_tamoz(dir.path(), args).out);
        ASSERT_EQ(lines.size(), 6u);
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(value_in(lines[i], "only_any_system"), cases[i].only_x && !x ? "true" : "false");
            if (cases[i].only_x) {
                EXPECT_EQ(value_in(lines[i], "found") == "null", !x) << lines[i];
            }
            if (!x) {
                EXPECT_EQ(value_in(lines[i], "outcome"), cases[i].only_x ? "look" : "no-archive");
            }
        }
        EXPECT_EQ(value_in(lines[5], "only_any_system"), x ? "0" : "3");
    }
}

// --files-from: every name of a list is a turn as a named argument is, the
// list read a piece at a time (never held whole); --null for find -print0.
TEST(Lists, EveryNameOfAListIsAFile) {
    TempDir dir;
    write_file(dir / "a.lzh", game + "dust");
    write_file(dir / "b c.lzh", game);
    make_directory(dir / "tree");
    write_file(dir / native_path("tree/d.lzh"), game + "dust");
    std::vector<std::string> names = {"a.lzh", "b c.lzh", "*.lzh"};
#if TAMOZ_POSIX  // a line end and bytes that are no UTF-8 in names (Windows holds neither)
    write_file(dir / "new\nline.lzh", game + "dust");
    write_file(dir / "\x8a\xbf\xff.lzh", game + "dust");
    names.push_back("new\nline.lzh");
    names.push_back("\x8a\xbf\xff.lzh");
#else  // the list's bytes are UTF-8
    write_file(dir / "\xe6\xbc\xa2.lzh", game + "dust");
    names.push_back("\xe6\xbc\xa2.lzh");
#endif
    // A name padded to the 20 columns of its line (a kanji takes two).
    auto shown = [](const std::string &n) {
        return n == "\xe6\xbc\xa2.lzh" ? n + std::string(14, ' ') : padded(n);
    };
    std::string nul_list;
    for (const std::string &n : names) nul_list += n + std::string(1, '\0');
    nul_list += std::string(1, '\0') + "tree";  // an empty name is passed over; the last one needs no NUL
    std::string expected = banner();
    for (const std::string &n : names) {
        if (n == "*.lzh") expected += padded(n) + "   can't open     \n";  // a list's names are no patterns
        else if (n == "b c.lzh") expected += padded(n) + ":  " + blanks26 + "\n";
        else expected += shown(n) + ":  " + cut(static_cast<int64_t>(game.size()) + 4, game.size()) + "\n";
    }
    std::string walked = expected + padded(native_path("tree/d.lzh")) + ":  " +
                         cut(static_cast<int64_t>(game.size()) + 4, game.size()) + "\n";
    const int files = static_cast<int>(names.size());
    {
        RunResult r = run_tamoz(dir.path(), {"/N", "/A", "/T-", "/S", "--files-from", "-", "--null"},
                                {{"TZ=UTC0", "LC_ALL=C"}, nul_list});
        EXPECT_EQ(r.out, walked + closing(files - 1, files + 1) + "dry run (/N): nothing was changed\n");
        EXPECT_EQ(counts_line(r.err), "tamoz: " + std::to_string(files + 1) + " files: " + std::to_string(files - 1) +
                                          " cut or stamped, 1 fine, 0 damaged, 0 salvaged, 1 to look at\n");
        EXPECT_EQ(r.status, 1);  // *.lzh
    }
    // A list in a file, one name a line (a list written on Windows ends its
    // lines in CR LF), the options anywhere; names from the arguments too, in
    // their places. Without /S a directory cannot be opened.
    std::string line_list;
    for (const std::string &n : names)
        if (n.find('\n') == std::string::npos) line_list += n + "\r\n";
    write_file(dir / "list.txt", line_list);
    RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "tree", "--files-from=list.txt"});
    std::string lines = banner() + padded("tree") + "   can't open     \n";
    for (const std::string &n : names) {
        if (n.find('\n') != std::string::npos) continue;
        if (n == "*.lzh") lines += padded(n) + "   can't open     \n";
        else if (n == "b c.lzh") lines += padded(n) + ":  " + blanks26 + "\n";
        else lines += shown(n) + ":  " + cut(static_cast<int64_t>(game.size()) + 4, game.size()) + "\n";
    }
    const int listed = files - (TAMOZ_POSIX ? 1 : 0);
    EXPECT_EQ(r.out, lines + closing(listed - 2, listed + 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);  // no script's mode
    EXPECT_EQ(read_file(dir / "a.lzh"), game);
}

// A list that cannot be read ends the run before any file; one that goes
// wrong in the middle is said in its place, and the run goes on.
TEST(Lists, ListsThatCannotBeRead) {
    TempDir dir;
    write_file(dir / "a.lzh", game + "dust");
    make_directory(dir / "dir");
    RunResult missing = run_tamoz(dir.path(), {"a.lzh", "--files-from", "missing.txt"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, banner());
#if TAMOZ_POSIX
    EXPECT_EQ(missing.err, "tamoz: the list of names missing.txt cannot be read: No such file or directory\n");
    EXPECT_EQ(run_tamoz(dir.path(), {"a.lzh", "--files-from", "dir"}).err,
              "tamoz: the list of names dir cannot be read: Is a directory\n");
#else
    EXPECT_EQ(missing.err.substr(0, 45), "tamoz: the list of names missing.txt cannot b");
#endif
    EXPECT_EQ(run_tamoz(dir.path(), {"a.lzh", "--files-from"}).status, 255);
    EXPECT_EQ(read_file(dir / "a.lzh"), game + "dust");

    // A NUL byte in a list of lines: the names of find -print0 without --null.
    write_file(dir / "list.txt", std::string("a.lzh\0b.lzh\0", 12));
    RunResult r = run_tamoz(dir.path(), {"/V", "/A", "/T-", "--files-from", "list.txt"});
    EXPECT_EQ(r.out, banner() + closing(0, 0));
    EXPECT_EQ(r.err, "tamoz: the list of names list.txt holds a NUL byte, so the rest of it was not read: names that "
                     "end in NUL bytes (find -print0) are read with --null\n"
                     "tamoz: 0 files: 0 cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at; 1 list of names "
                     "could not be read to the end\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "a.lzh"), game + "dust");
}

}  // namespace
