// The program in a real terminal, under tmux: the page pause and overwritten lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

}  // namespace
