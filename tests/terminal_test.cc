// The program in a real terminal, under tmux: the page pause and overwritten lines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

void nap(long ms) {
    struct timespec t = {ms / 1000, ms % 1000 * 1000000};
    nanosleep(&t, nullptr);
}

// A tmux server of its own, with one window running a command.
class Tmux {
  public:
    Tmux(const std::string &dir, const std::string &command) : socket_("tamoz-test-" + std::to_string(getpid())) {
        std::string inner = "cd '" + dir + "' && env -i TZ=UTC0 LC_ALL=C " + command + "; sleep 60";
        run("new-session -d -x 150 -y 60 -s t \"" + inner + "\"");
    }
    ~Tmux() { run("kill-server"); }
    std::string screen() { return output_of(tmux() + " capture-pane -p -t t 2>/dev/null"); }
    // Waits (a bounded time) until the screen holds text.
    bool wait_for(const std::string &text) {
        for (int i = 0; i < 200; ++i) {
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
};

TEST(Terminal, PausesForAKeyAfterAScreenful) {
    if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    std::string files;
    for (int i = 0; i < 25; ++i) {
        std::string name = "F" + std::to_string(10 + i) + ".LZH";
        write_file(dir / name, fixture::level0(fixture::Entry()) + fixture::end_marker());
        files += " " + name;
    }
    Tmux t(dir.path(), std::string(TAMOZ_BIN) + " /A /T-" + files);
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
    Tmux t(dir.path(), std::string(TAMOZ_BIN) + " /T- AAAA.LZH BBBB.LZH");
    ASSERT_TRUE(t.wait_for("transact/total")) << t.screen();
    std::string screen = t.screen();
    EXPECT_EQ(screen.find("AAAA.LZH"), std::string::npos) << screen;
    EXPECT_NE(screen.find("BBBB.LZH"), std::string::npos) << screen;
}

}  // namespace
