// --jobs: where one file's turn decides something for a later one (the same
// file under another name, a class move that takes a name away or gives one,
// a walk that reads a directory after such moves), the run with many jobs
// gives the report, the moves and the files of the run with one.
#include <gtest/gtest.h>
#if TAMOZ_POSIX
#include <stdlib.h>
#include <unistd.h>
#endif

#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support.h"

namespace {

using fixture::Entry;

const std::string game = [] {
    Entry e;
    e.name = "GAME.EXE";
    return fixture::level0(e) + fixture::end_marker();
}();
const std::string dusty_game = game + "dust";

std::string native(std::string path) {
    for (char &c : path)
        if (c == '/') c = fs_separator;
    return path;
}

std::string name_of(const char *stem, int i) { return stem + std::to_string(100 + i) + ".lzh"; }

// Runs args in a fresh directory made by make, with one job and then with
// each count of jobs, several times over (the order in which workers come to
// their files differs from run to run), and expects of every run the output,
// the status and the files of the one with one job, whose output it returns.
std::string same_with_every_count(void (*make)(const TempDir &), const std::vector<std::string> &args,
                                  const RunOptions &how = {}) {
    struct Outcome {
        RunResult r;
        std::map<std::string, std::string> files;
    };
    auto run_with = [&](const char *jobs) {
        // Each run makes its files anew, at times of its own: from before they
        // are made (however long a busy machine takes), every time is one the
        // summary blurs.
        int64_t began = wall_clock() - 1;
        TempDir dir;
        make(dir);
        std::vector<std::string> all = {"--jobs", jobs};
        all.insert(all.end(), args.begin(), args.end());
        Outcome o;
        o.r = run_tamoz_once(dir.path(), all, how);
        o.files = tree_summary(dir.path(), began, wall_clock() + 1);
        return o;
    };
    Outcome one = run_with("1");
    for (int round = 0; round < 3; ++round) {
        for (const char *jobs : {"2", "3", "8", "16"}) {
            Outcome many = run_with(jobs);
            EXPECT_EQ(many.r.out, one.r.out) << jobs << " jobs";
            EXPECT_EQ(many.r.err, one.r.err) << jobs << " jobs";
            EXPECT_EQ(many.r.status, one.r.status) << jobs << " jobs";
            EXPECT_EQ(many.files, one.files) << jobs << " jobs";
        }
    }
    return one.r.out;
}

const int pairs = 24;  // many, so that the workers meet the turns in every order

// Files of one name in two directories, . and EXE, that meet in the class
// directory EXE: moved in the order of the arguments, the first to come wins
// the name EXE/f1nn.lzh. With EXE/f1nn.lzh first it moves on into EXE/EXE and
// leaves its name to f1nn.lzh; with f1nn.lzh first that name is taken, and
// f1nn.lzh stays.
void make_pairs(const TempDir &dir) {
    make_directory(dir / "EXE");
    make_directory(dir / "EXE/EXE");
    for (int i = 0; i < pairs; ++i) {
        write_file(dir / name_of("f", i), dusty_game);
        write_file(dir / ("EXE/" + name_of("f", i)), game + "more dust");
    }
}

TEST(Jobs, FilesOfOneNameMeetInAClassDirectoryInArgumentOrder) {
    std::vector<std::string> inner_first = {"/E", "/A", "/T-"}, outer_first = inner_first;
    std::string inner_first_out = banner(), outer_first_out = banner();
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    const std::string cut_more = cut(static_cast<int64_t>(game.size() + 9), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i) {
        std::string outer = name_of("f", i), inner = native("EXE/" + outer);
        inner_first.insert(inner_first.end(), {inner, outer});
        outer_first.insert(outer_first.end(), {outer, inner});
        inner_first_out += padded(inner) + ":  " + cut_more + "\n\t\t\tmove to EXE\n" + padded(outer) + ":  " +
                           cut_dust + "\n\t\t\tmove to EXE\n";
        outer_first_out += padded(outer) + ":  " + cut_dust + "\n\t\t\tnot moved to EXE: a file of that name is there\n" +
                           padded(inner) + ":  " + cut_more + "\n\t\t\tmove to EXE\n";
    }
    EXPECT_EQ(same_with_every_count(make_pairs, inner_first), inner_first_out + closing(2 * pairs, 2 * pairs));
    EXPECT_EQ(same_with_every_count(make_pairs, outer_first), outer_first_out + closing(2 * pairs, 2 * pairs));
}

// A name that one earlier move takes away and a later one gives again opens
// the file moved there: EXE/f1nn.lzh moves on into EXE/EXE, f1nn.lzh takes its
// name, and EXE/f1nn.lzh given once more is that file, already cut, whose way
// into EXE/EXE is taken.
TEST(Jobs, ANameThatOneMoveFreesAndAnotherFills) {
    std::vector<std::string> args = {"/E", "/A", "/T-"};
    std::string out = banner();
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    const std::string cut_more = cut(static_cast<int64_t>(game.size() + 9), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i) {
        std::string outer = name_of("f", i), inner = native("EXE/" + outer);
        args.insert(args.end(), {inner, outer, inner});
        out += padded(inner) + ":  " + cut_more + "\n\t\t\tmove to EXE\n" + padded(outer) + ":  " + cut_dust +
               "\n\t\t\tmove to EXE\n" + padded(inner) + ":  " + blanks26 +
               "\n\t\t\tnot moved to EXE: a file of that name is there\n";
    }
    EXPECT_EQ(same_with_every_count(make_pairs, args), out + closing(2 * pairs, 3 * pairs));
}

// A name that an earlier move takes away no longer opens; one that it gives
// opens the file moved there.
void make_singles(const TempDir &dir) {
    make_directory(dir / "EXE");
    make_directory(dir / "EXE/EXE");
    for (int i = 0; i < pairs; ++i) write_file(dir / name_of("g", i), dusty_game);
}

TEST(Jobs, NamesThatEarlierMovesTakeOrGive) {
    std::vector<std::string> args = {"/E", "/A", "/T-"};
    std::string out = banner();
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i) {
        std::string name = name_of("g", i), moved = native("EXE/" + name);
        args.insert(args.end(), {name, moved, name});
        out += padded(name) + ":  " + cut_dust + "\n\t\t\tmove to EXE\n" +  // the first turn cuts and moves it
               padded(moved) + ":  " + blanks26 + "\n\t\t\tmove to EXE\n" +  // the second finds it there, cut
               padded(name) + "   can't open     \n";                        // and the third finds nothing
    }
    EXPECT_EQ(same_with_every_count(make_singles, args), out + closing(pairs, 3 * pairs));
}

#if TAMOZ_POSIX
// A name that a move is yet to give (EXE/h1nn.lzh) is taken up once the turns
// before it have ended; a later name of the file it will open (the link
// l1nn.lzh) waits for that turn too, though when it was given the file still
// stood at the name the move takes away.
void make_linked(const TempDir &dir) {
    make_directory(dir / "EXE");
    make_directory(dir / "EXE/EXE");
    for (int i = 0; i < pairs; ++i) {
        write_file(dir / name_of("h", i), dusty_game);
        if (link((dir / name_of("h", i)).c_str(), (dir / name_of("l", i)).c_str()) != 0) ADD_FAILURE() << "cannot link";
    }
}

TEST(Jobs, ALinkWaitsForTheNameAMoveGives) {
    std::vector<std::string> args = {"/E", "/A", "/T-"};
    std::string out = banner();
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i) {
        std::string name = name_of("h", i), moved = "EXE/" + name, linked = name_of("l", i);
        args.insert(args.end(), {name, moved, linked});
        out += padded(name) + ":  " + cut_dust + "\n\t\t\tmove to EXE\n" + padded(moved) + ":  " + blanks26 +
               "\n\t\t\tmove to EXE\n" + padded(linked) + ":  " + blanks26 + "\n\t\t\tmove to EXE\n";
    }
    EXPECT_EQ(same_with_every_count(make_linked, args), out + closing(pairs, 3 * pairs));
}
// A name the system cannot look at (here a link that leads to itself) may
// name any file as far as the turns after it can tell: they wait for it, and
// while moves are made for every turn before them.
void make_loop(const TempDir &dir) {
    make_pairs(dir);
    if (symlink("loop.lzh", (dir / "loop.lzh").c_str()) != 0) ADD_FAILURE() << "cannot link";
}

TEST(Jobs, ANameThatCannotBeLookedAt) {
    for (bool moves : {false, true}) {
        std::vector<std::string> args = {"/A", "/T-"};
        if (moves) args.push_back("/E");
        std::string out = banner();
        const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
        for (int i = 0; i < pairs; ++i) {
            args.insert(args.end(), {name_of("f", i), "loop.lzh", name_of("f", i)});
            out += padded(name_of("f", i)) + ":  " + cut_dust + "\n" +
                   (moves ? "\t\t\tnot moved to EXE: a file of that name is there\n" : "") + padded("loop.lzh") +
                   "   can't open     \n" + padded(name_of("f", i)) + ":  " + blanks26 + "\n" +
                   (moves ? "\t\t\tnot moved to EXE: a file of that name is there\n" : "");
        }
        EXPECT_EQ(same_with_every_count(make_loop, args), out + closing(pairs, 3 * pairs)) << (moves ? "/E" : "");
    }
}

#endif

// The same file under several names is taken up by one turn at a time: the
// first one cuts it, the later ones find it cut.
void make_one_file(const TempDir &dir) {
    write_file(dir / "a.lzh", dusty_game);
#if TAMOZ_POSIX
    if (link((dir / "a.lzh").c_str(), (dir / "hard.lzh").c_str()) != 0 ||
        symlink("a.lzh", (dir / "soft.lzh").c_str()) != 0)
        ADD_FAILURE() << "cannot link";
#endif
}

TEST(Jobs, OneFileUnderManyNames) {
    std::vector<std::string> names = {"a.lzh", native("./a.lzh"), "a.lzh"};
#if TAMOZ_POSIX
    names.insert(names.end(), {"hard.lzh", "soft.lzh"});
#endif
    std::vector<std::string> args = {"/A", "/T-"};
    for (int round = 0; round < 30; ++round) args.insert(args.end(), names.begin(), names.end());
    std::string out = banner() + padded("a.lzh") + ":  " +
                      cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size())) + "\n";
    for (size_t i = 1; i < args.size() - 2; ++i) out += padded(args[i + 2]) + ":  " + blanks26 + "\n";
    EXPECT_EQ(same_with_every_count(make_one_file, args), out + closing(1, static_cast<int>(args.size() - 2)));
}

// A walk of /S reads its directories once the files before it are moved:
// here the files of sub, moved by the walk of the first argument, are gone
// for the walk of the second (which finds no file), and a.lzh, moved as a file argument, is gone
// for the walk of the pattern.
void make_tree(const TempDir &dir) {
    make_directory(dir / "EXE");
    make_directory(dir / "sub");
    make_directory(dir / "sub/EXE");
    write_file(dir / "a.lzh", dusty_game);
    for (int i = 0; i < pairs; ++i) write_file(dir / ("sub/" + name_of("s", i)), dusty_game);
}

TEST(Jobs, WalksReadDirectoriesAfterTheMovesBeforeThem) {
    std::string out = banner();
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i)
        out += padded(native("sub/" + name_of("s", i))) + ":  " + cut_dust + "\n\t\t\tmove to EXE\n";
    // nothing left in ./sub: an empty directory is no file
    out += padded("a.lzh") + ":  " + cut_dust + "\n\t\t\tmove to EXE\n";
    out += padded("*.lzh") + "   can't open     \n";  // nothing left to match
    EXPECT_EQ(same_with_every_count(make_tree, {"/S", "/E", "/A", "/T-", "sub", native("./sub"), "a.lzh", "*.lzh"}),
              out + closing(pairs + 1, pairs + 2));
}

// Salvages (/R) whose new files would take one name (a file given twice):
// the first in the order of the arguments gets it, the second finds it
// taken; b100.exe beside b100.lzh keeps its whole name; a name given after
// them opens what the salvage wrote, whose name tells the copies apart.
// A sound entry, and one whose method id is broken.
std::string damaged_entry() {
    Entry second;
    second.name = "B.TXT";
    std::string bad = fixture::level0(second);
    bad[2] = static_cast<char>(bad[2] ^ 0x55);
    return bad;
}

std::string broken_archive() {
    Entry first;
    first.name = "GAME.EXE";
    return fixture::level0(first) + damaged_entry() + fixture::end_marker();
}

void make_broken(const TempDir &dir) {
    for (int i = 0; i < pairs; ++i)
        for (const char *ext : {".lzh", ".exe"}) write_file(dir / ("b" + std::to_string(100 + i) + ext), broken_archive());
}

TEST(Jobs, SalvagesThatWouldTakeOneName) {
    std::vector<std::string> args = {"/R", "/A", "/T-"};
    std::string out = banner();
    const std::string lost = std::to_string(damaged_entry().size() + 1);  // and the end marker behind it
    for (int i = 0; i < pairs; ++i) {
        std::string stem = "b" + std::to_string(100 + i), saved = stem + ".salvaged.lzh";
        args.insert(args.end(), {stem + ".lzh", stem + ".exe", stem + ".lzh", saved});
        out += padded(stem + ".lzh") + ":  broken file? (-3)\n\t\t\tsaved 1 entry into " + saved + ", " + lost +
               " bytes lost\n" + padded(stem + ".exe") + ":  broken file? (-3)\n\t\t\tsaved 1 entry into " + stem +
               ".exe.salvaged.lzh, " + lost + " bytes lost\n" + padded(stem + ".lzh") +
               ":  broken file? (-3)\n\t\t\tnot saved: a file " + saved + " is there\n" + padded(saved) + ":  " + blanks26 + "\n";
    }
    EXPECT_EQ(same_with_every_count(make_broken, args), out + closing(0, 4 * pairs));
}

#if TAMOZ_POSIX
// A directory that a walk reaches twice (mounted under a second name) is
// read the second time once the turns before it have made their moves and
// salvages, as with one job: the file moved away is not found again, and the
// salvage's new file is.
void make_mounted(const TempDir &dir) {
    for (const char *d : {"sub", "sub/EXE", "sub2"}) make_directory(dir / d);
    write_file(dir / "sub/a.lzh", dusty_game);
    write_file(dir / "sub/b.lzh", broken_archive());
}

TEST(Jobs, ADirectoryReachedTwiceIsReadAfterTheTurnsBeforeIt) {
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a private mount here";
    RunOptions mounted;
    mounted.shell = "unshare -m sh -c 'mount --bind sub sub2 && exec \"$@\"' sh \"$@\"";
    {
        TempDir probe;
        make_mounted(probe);
        RunResult r = run_tamoz_once(probe.path(), {"/A", "sub2/a.lzh"}, mounted);
        if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "mounting failed: " << r.err;
    }
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    const std::string lost = std::to_string(damaged_entry().size() + 1);
    // /E: a.lzh is cut and moved into sub/EXE, which sub2 shows too (and
    // the walk does not enter); b.lzh is broken.
    EXPECT_EQ(same_with_every_count(make_mounted, {"/S", "/E", "/A", "/T-", "*.lzh"}, mounted),
              banner() + padded("sub/a.lzh") + ":  " + cut_dust + "\n\t\t\tmove to EXE\n" + padded("sub/b.lzh") +
                  ":  broken file? (-3)\n" + padded("sub2/b.lzh") + ":  broken file? (-3)\n" + closing(1, 3));
    // /R: the salvage of sub/b.lzh writes sub/b.salvaged.lzh, which the
    // walk finds in sub2.
    EXPECT_EQ(same_with_every_count(make_mounted, {"/S", "/R", "/A", "/T-", "*.lzh"}, mounted),
              banner() + padded("sub/a.lzh") + ":  " + cut_dust + "\n" + padded("sub/b.lzh") +
                  ":  broken file? (-3)\n\t\t\tsaved 1 entry into sub/b.salvaged.lzh, " + lost + " bytes lost\n" +
                  padded("sub2/a.lzh") + ":  " + blanks26 + "\n" + padded("sub2/b.lzh") +
                  ":  broken file? (-3)\n\t\t\tnot saved: a file sub2/b.salvaged.lzh is there\n" +
                  padded("sub2/b.salvaged.lzh") + ":  " + blanks26 + "\n" + closing(1, 5));
}

// What a walk says of a directory it cannot read comes on standard error in
// its place among the files' lines (both streams one here).
void make_unreadable(const TempDir &dir) {
    for (const char *d : {"a", "unreadable", "z"}) make_directory(dir / d);
    for (int i = 0; i < pairs; ++i)
        for (const char *d : {"a/", "unreadable/", "z/"}) write_file(dir / (d + name_of("u", i)), dusty_game);
}

TEST(Jobs, AnUnreadableDirectoryIsSaidInItsPlace) {
    RunOptions how({"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_FAIL=opendir"}, "");
    how.shell = "\"$@\" 2>&1";
    std::string a, z;
    const std::string cut_dust = cut(static_cast<int64_t>(dusty_game.size()), static_cast<int64_t>(game.size()));
    for (int i = 0; i < pairs; ++i) {
        a += padded("a/" + name_of("u", i)) + ":  " + cut_dust + "\n";
        z += padded("z/" + name_of("u", i)) + ":  " + cut_dust + "\n";
    }
    EXPECT_EQ(same_with_every_count(make_unreadable, {"/S", "/A", "/T-", "*.lzh"}, how),
              banner() + a + "tamoz: the directory unreadable cannot be read, so it was not walked: Permission denied\n" +
                  z + closing(2 * pairs, 2 * pairs) + "tamoz: " + std::to_string(2 * pairs) + " files: " +
                  std::to_string(2 * pairs) + " cut or stamped, 0 fine, 0 damaged, 0 salvaged, 0 to look at; 1 directory could not be read\n");
}
#endif

}  // namespace
