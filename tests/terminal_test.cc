// The program in a real terminal, under tmux: the page pause, overwritten
// lines, and the progress of long work.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

void nap(long ms) {
    struct timespec t = {ms / 1000, ms % 1000 * 1000000};
    nanosleep(&t, nullptr);
}

// A tmux server of its own, with one window running a command. Each on a
// socket of its own: on a busy machine the server of the one before may
// still be ending, and a new session on its socket was never shown.
class Tmux {
  public:
    Tmux(const std::string &dir, const std::string &command)
        : socket_("tamoz-test-" + std::to_string(getpid()) + "-" + std::to_string(++made_)) {
        std::string inner = "cd '" + dir + "' && env -i TZ=UTC0 LC_ALL=C " + command + "; sleep 60";
        run("new-session -d -x 150 -y 60 -s t \"" + inner + "\"");
    }
    ~Tmux() { run("kill-server"); }
    std::string screen() { return output_of(tmux() + " capture-pane -p -t t 2>/dev/null"); }
    // Waits (a bounded time, a minute or more: a busy machine starts a shell
    // and tmux slowly) until the screen holds text.
    bool wait_for(const std::string &text) {
        for (int i = 0; i < 1200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            nap(50);
        }
        return false;
    }
    void key(const std::string &k) { run("send-keys -t t " + k); }

  private:
    std::string tmux() { return "TERM=xterm tmux -L " + socket_ + " -f /dev/null"; }
    void run(const std::string &args) {
        if (system((tmux() + " " + args + " >/dev/null 2>&1").c_str()) != 0) {
        }
    }
    std::string socket_;
    static int made_;
};

int Tmux::made_ = 0;

TEST(Terminal, PausesForAKeyAfterAScreenful) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    std::string files;
    for (int i = 0; i < 25; ++i) {
        std::string name = "F" + std::to_string(10 + i) + ".LZH";
        write_file(dir / name, fixture::level0(fixture::Entry()) + fixture::end_marker());
        files += " " + name;
    }
    Tmux t(dir.path(), tamoz_program() + " /A /T-" + files);
    ASSERT_TRUE(t.wait_for("  --more--")) << t.screen();
    nap(300);
    std::string waiting = t.screen();
    EXPECT_EQ(waiting.find("transact/total"), std::string::npos) << waiting;
    EXPECT_EQ(waiting.find("F31.LZH"), std::string::npos);  // the 22nd file waits for the key
    t.key("C-c");  // an ordinary key here
    ASSERT_TRUE(t.wait_for("transact/total :  0 / 25")) << t.screen();
    EXPECT_NE(t.screen().find("F34.LZH"), std::string::npos);
}

TEST(Terminal, UnchangedLinesAreOverwritten) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    write_file(dir / "AAAA.LZH", fixture::level0(fixture::Entry()) + fixture::end_marker());
    write_file(dir / "BBBB.LZH", fixture::level0(fixture::Entry()) + fixture::end_marker());
    Tmux t(dir.path(), tamoz_program() + " /T- AAAA.LZH BBBB.LZH");
    ASSERT_TRUE(t.wait_for("transact/total")) << t.screen();
    std::string screen = t.screen();
    EXPECT_EQ(screen.find("AAAA.LZH"), std::string::npos) << screen;
    EXPECT_NE(screen.find("BBBB.LZH"), std::string::npos) << screen;
}

std::string archives(const TempDir &dir, int count) {
    std::string files;
    for (int i = 0; i < count; ++i) {
        std::string name = "F" + std::to_string(10 + i) + ".LZH";
        write_file(dir / name, fixture::level0(fixture::Entry()) + fixture::end_marker());
        files += " " + name;
    }
    return files;
}

// Keys still pending after the one read (the rest of an arrow key's escape
// sequence) are discarded: the next pause waits for a key of its own.
TEST(Terminal, AKeyIsReadWholeAtAPause) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    Tmux t(dir.path(), tamoz_program() + " /A /T-" + archives(dir, 50));
    ASSERT_TRUE(t.wait_for("  --more--")) << t.screen();
    t.key("Up");  // three bytes: ESC [ A
    ASSERT_TRUE(t.wait_for("F51.LZH")) << t.screen();  // the second page is shown
    nap(300);
    EXPECT_EQ(t.screen().find("F52.LZH"), std::string::npos) << t.screen();  // and the program waits again
    t.key("x");
    ASSERT_TRUE(t.wait_for("transact/total :  0 / 50")) << t.screen();
}

// A signal that ends the program while it waits for a key leaves the
// terminal as it was: echo and line editing on.
TEST(Terminal, ASignalDuringThePauseRestoresTheTerminal) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        TempDir dir;
        std::string files = archives(dir, 25);
        Tmux t(dir.path(), "sh -c 'echo \\$\\$ > pid; exec " + tamoz_program() + " /A /T-" + files +
                               "'; stty -a > stty.txt");
        ASSERT_TRUE(t.wait_for("  --more--")) << t.screen();
        int pid = atoi(read_file(dir / "pid").c_str());
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        for (int i = 0; i < 200 && read_file(dir / "stty.txt").empty(); ++i) nap(50);
        std::string settings = read_file(dir / "stty.txt");
        EXPECT_NE(settings.find(" icanon"), std::string::npos) << sig << ": " << settings;
        EXPECT_NE(settings.find(" echo "), std::string::npos) << sig << ": " << settings;
        EXPECT_EQ(settings.find("-echo "), std::string::npos) << sig << ": " << settings;
    }
}

// On a terminal a control byte in the listing's extension, method and OS
// fields shows as "?", as in names: a method byte 0x07 would ring the bell,
// an extension ESC [ J clear the screen.
TEST(Terminal, ListingFieldsShowControlBytesAsQuestionMarks) {
    if (!have("script")) GTEST_SKIP() << "script is not installed";
    TempDir dir;
    fixture::Entry e;
    e.method = "-lh\x07-";
    e.os_id = '\x1b';
    e.name = "a.\x1b[J";
    write_file(dir / "a.lzh", fixture::level1(e) + fixture::end_marker());
    RunOptions terminal;
    terminal.shell = "script -q -e -c \"$*\" /dev/null";
    RunResult r = run_tamoz(dir.path(), {"/A2", "/T-", "a.lzh"}, terminal);
    EXPECT_NE(r.out.find(" ?1? 06A8 ?[J "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// ---- the progress of long work ----------------------------------------

// The program's reads made slow by the shim (each pread so many milliseconds
// more), as from a slow disk: the check of SLOW.LZH's 16 MiB entry, 256
// reads, runs for seconds on any machine, and its progress shows from the
// first second on. A faster run of the same files shows none.
std::string slow_reads(int ms) {
    return std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + FAIL_SHIM + " TAMOZ_READ_DELAY_MS=" + std::to_string(ms);
}

// SLOW.LZH and SMALL.LZH in dir; returns SLOW.LZH's size as the progress shows it (23,117).
std::string slow_and_small(const TempDir &dir, const std::string &slow_name = "SLOW.LZH") {
    fixture::Entry e;
    e.name = "ZERO.BIN";
    e.data = std::string(16 << 20, '\0');
    std::string bytes = fixture::level0(e) + fixture::end_marker();
    write_file(dir / slow_name, bytes);
    write_file(dir / "SMALL.LZH", fixture::level0(fixture::Entry()) + fixture::end_marker());
    std::string digits = std::to_string(bytes.size()), grouped;
    for (size_t i = 0; i < digits.size(); ++i) grouped += (i && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
    return grouped;
}

// True when text is a progress as shown: "37%", or with `whole`
// "37% (62,128 of 167,772 bytes)", whose size is `size` where one is given.
bool is_progress(const std::string &text, bool whole, const std::string &size = "") {
    size_t i = 0;
    auto run_of = [&](const char *bytes) {
        size_t from = i;
        while (i < text.size() && text[i] && strchr(bytes, text[i])) ++i;
        return text.substr(from, i - from);
    };
    auto take = [&](const std::string &word) {
        if (text.compare(i, word.size(), word) != 0) return false;
        i += word.size();
        return true;
    };
    std::string percent = run_of("0123456789");
    if (percent.empty() || percent.size() > 3 || !take("%")) return false;
    if (!whole) return i == text.size();
    if (!take(" (") || run_of("0123456789,").empty() || !take(" of ")) return false;
    std::string total = run_of("0123456789,");
    return !total.empty() && (size.empty() || total == size) && take(" bytes)") && i == text.size();
}

// The screen that a terminal of unbounded width shows after these bytes (a
// line end also goes back to the first column, as the terminal's own
// translation makes it): its lines without their trailing blanks, the empty
// ones at the end left out.
std::string on_screen(const std::string &bytes) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (char c : bytes) {
        if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column) --column;
        } else if (c == '\t') {
            column = (column / 8 + 1) * 8;
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    std::string shown;
    for (std::string &r : rows) shown += r.erase(r.find_last_not_of(' ') + 1) + "\n";
    return shown.erase(shown.find_last_not_of('\n') + 1);
}

// In a terminal the progress shows behind the line of the file in work, is
// rewritten in place, and is gone once the line goes on: the screen at the
// end is that of a run too fast to show any, with one job and with more,
// with lines kept (/A) and written over.
TEST(Terminal, ShowsHowFarALongCheckIs) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    for (const char *how : {"/J1 /A", "--jobs 4 /A", "/J1"}) {
        TempDir dir;
        std::string size = slow_and_small(dir);
        std::string command = tamoz_program() + " /V /T- " + how + " SLOW.LZH SMALL.LZH";
        Tmux slow(dir.path(), slow_reads(8) + " " + command);
        ASSERT_TRUE(slow.wait_for("% (")) << how << "\n" << slow.screen();
        std::string screen = slow.screen();
        std::string head = "\nSLOW.LZH            :  ";
        size_t at = screen.find(head);
        ASSERT_NE(at, std::string::npos) << how << "\n" << screen;
        at += head.size();
        EXPECT_TRUE(is_progress(screen.substr(at, screen.find('\n', at) - at), true, size)) << how << "\n" << screen;
        ASSERT_TRUE(slow.wait_for("transact/total")) << how << "\n" << slow.screen();
        Tmux fast(dir.path(), command);
        ASSERT_TRUE(fast.wait_for("transact/total")) << how << "\n" << fast.screen();
        EXPECT_EQ(slow.screen(), fast.screen()) << how;
    }
}

// What the terminal gets where standard output goes elsewhere too: the
// report's bytes as in a pipe, the progress on the terminal alone and cleared
// at the end; with --json only where the objects go to a file; never where
// standard error is no terminal (a file, a pipe), nor where standard output
// goes to a pipe, whose reader may write to the same terminal.
TEST(Terminal, ProgressGoesToTheTerminalAlone) {
    if (!have("script")) GTEST_SKIP() << "script is not installed";
    struct {
        const char *options, *redirect;
        bool shown;
    } cases[] = {
        {"/V /A", "", true},               // the report on the terminal too
        {"/V /A", "> out.txt", true},      // the report in a file
        {"--json /V", "> out.txt", true},  // the objects in a file
        {"--json /V", "", false},          // the objects on the terminal: never amid them
        {"/V /A", "2> err.txt", false},    // standard error in a file
        {"/V /A", "| cat", false},         // the report in a pipe, whose reader writes to the terminal too
    };
    for (const auto &c : cases) {
        for (const char *jobs : {"/J1", "--jobs 4"}) {
            std::string what = std::string(c.options) + " " + jobs + " " + c.redirect;
            TempDir dir;
            slow_and_small(dir);
            std::vector<std::string> args = {c.options, jobs, "/T-", "SLOW.LZH", "SMALL.LZH"};
            RunOptions pipe;
            pipe.jobs_twin = false;
            pipe.shell = "$*";  // the options above as words
            RunResult expected = run_tamoz(dir.path(), args, pipe);
            RunOptions terminal({"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_READ_DELAY_MS=6"}, "");
            terminal.jobs_twin = false;
            terminal.shell = std::string("script -q -e -c \"$* ") + c.redirect + "\" /dev/null";
            RunResult r = run_tamoz(dir.path(), args, terminal);
            EXPECT_EQ(r.out.find("% (") != std::string::npos, c.shown) << what << "\n" << r.out;
            EXPECT_EQ(r.out.find('\b') != std::string::npos, c.shown) << what;
            // What the terminal shows in the end: what goes to it of the two
            // streams, standard error's count behind the closing line (where
            // standard output goes through cat, the two come in no fixed order).
            if (c.redirect[0] == '>') {
                EXPECT_EQ(on_screen(r.out), on_screen(expected.err)) << what;  // the progress cleared
                EXPECT_EQ(read_file(dir / "out.txt"), expected.out) << what;
            } else if (c.redirect[0] == '2') {
                EXPECT_EQ(on_screen(r.out), on_screen(expected.out)) << what;
                EXPECT_EQ(read_file(dir / "err.txt"), expected.err) << what;
            } else if (c.redirect[0] != '|') {
                EXPECT_EQ(on_screen(r.out), on_screen(expected.out + expected.err)) << what;
            }
        }
    }
}

// A pipe for standard error gets no progress, however long the work runs:
// what a fast run writes there and no more (and the run with --jobs 4 beside
// it gives the same).
TEST(Terminal, NoProgressInAPipe) {
    TempDir dir;
    slow_and_small(dir);
    RunResult fast = run_tamoz(dir.path(), {"/V", "/A", "/T-", "SLOW.LZH", "SMALL.LZH"});
    RunResult slow = run_tamoz(dir.path(), {"/V", "/A", "/T-", "SLOW.LZH", "SMALL.LZH"},
                               {{"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_READ_DELAY_MS=6"}, ""});
    EXPECT_EQ(slow.err, fast.err);
    EXPECT_EQ(slow.out, fast.out);
}

// The progress never wraps: behind a long name only its percentage shows,
// and behind a longer one nothing.
TEST(Terminal, ProgressFitsTheLine) {
    if (!have("script")) GTEST_SKIP() << "script is not installed";
    struct {
        size_t name_length;
        int shown;  // 2: the whole progress, 1: its percentage alone, 0: nothing
    } cases[] = {
        {8, 2},
        {40, 1},
        {60, 0},
    };
    for (const auto &c : cases) {
        for (const char *jobs : {"/J1", "--jobs 4"}) {
            TempDir dir;
            std::string name = std::string(c.name_length - 4, 'N') + ".LZH";
            slow_and_small(dir, name);
            RunOptions terminal({"TZ=UTC0", "LC_ALL=C", std::string("LD_PRELOAD=") + FAIL_SHIM, "TAMOZ_READ_DELAY_MS=6"}, "");
            terminal.jobs_twin = false;
            terminal.shell = "script -q -e -c \"stty cols 64; $*\" /dev/null";
            RunResult r = run_tamoz(dir.path(), {"/V", "/A", "/T-", jobs, name}, terminal);
            // The first showing, up to the backspaces before the next.
            size_t at = r.out.find(name + (c.name_length < 20 ? std::string(20 - c.name_length, ' ') : "") + ":  ");
            ASSERT_NE(at, std::string::npos) << r.out;
            size_t from = r.out.find(":  ", at) + 3, to = r.out.find('\b', from);
            if (!c.shown) {
                EXPECT_EQ(r.out.find('\b'), std::string::npos) << name << " " << jobs << "\n" << r.out;
                continue;
            }
            ASSERT_NE(to, std::string::npos) << name << " " << jobs << "\n" << r.out;
            EXPECT_TRUE(is_progress(r.out.substr(from, to - from), c.shown == 2))
                << name << " " << jobs << ": " << r.out.substr(from, to - from);
        }
    }
}

}  // namespace
