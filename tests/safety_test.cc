// Data safety: a run killed at any moment, and files it may not change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Killed at random moments, a run leaves every file at its original length or
// cut exactly at the archive's end, never anywhere else, and the kept bytes unchanged.
struct Collection {
    std::vector<std::string> archives, originals, args = {"/P-", "/A2", "/I"};
};

Collection make_collection(const TempDir &dir, std::mt19937 &gen, int files) {
    Collection c;
    for (int i = 0; i < files; ++i) {
        fixture::Entry e;
        e.data = std::string(gen() % 3000, static_cast<char>('a' + i % 26));
        std::string a = (i % 2 ? fixture::level2(e) : fixture::level1(e, {"\x40xyz"})) + fixture::level0(e) +
                        fixture::end_marker();
        std::string dust(1 + gen() % 2000, '\x1a');
        std::string name = "f" + std::to_string(i) + ".lzh";
        write_file(dir / name, a + dust);
        c.archives.push_back(a);
        c.originals.push_back(a + dust);
        c.args.push_back(name);
    }
    return c;
}

// Killed at moments spread over a whole run, a run leaves every file at its
// original length or cut exactly at the archive's end, never anywhere else,
// and the kept bytes unchanged: with one job, and with eight at once.
class Killed : public testing::TestWithParam<int> {};

TEST_P(Killed, RunsLeaveWholeOrCutFiles) {
    std::mt19937 gen(20261220 + GetParam());
    const int files = 300, rounds = 12;
    std::vector<std::string> jobs = {"--jobs", std::to_string(GetParam())};
    int64_t whole_run;
    {
        TempDir dir;
        Collection c = make_collection(dir, gen, files);
        c.args.insert(c.args.begin(), jobs.begin(), jobs.end());
        int64_t start = monotonic_ns();
        run_tamoz_once(dir.path(), c.args);
        whole_run = monotonic_ns() - start;
    }
    int cut_seen = 0, whole_seen = 0;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir, io;
        Collection c = make_collection(dir, gen, files);
        c.args.insert(c.args.begin(), jobs.begin(), jobs.end());
        int64_t delay = whole_run * round / rounds + static_cast<int64_t>(gen() % (whole_run / rounds + 1));
        kill_tamoz_after(start_tamoz(io, dir.path(), c.args), delay);
        for (int i = 0; i < files; ++i) {
            std::string now = read_file(dir / ("f" + std::to_string(i) + ".lzh"));
            if (now.size() == c.archives[i].size()) {
                EXPECT_EQ(now, c.archives[i]) << "round " << round << " file " << i;
                ++cut_seen;
            } else {
                EXPECT_EQ(now, c.originals[i]) << "round " << round << " file " << i;
                ++whole_seen;
            }
        }
    }
    EXPECT_GT(cut_seen, 0);
    EXPECT_GT(whole_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Safety, Killed, testing::Values(1, 8), [](const testing::TestParamInfo<int> &info) {
    return info.param == 1 ? std::string("OneJob") : std::to_string(info.param) + "Jobs";
});

// On a read-only file system every file keeps its bytes and its time.
TEST(Safety, ReadOnlyFileSystem) {
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a private mount here";
    TempDir dir;
    mkdir((dir / "rw").c_str(), 0755);
    mkdir((dir / "ro").c_str(), 0755);
    std::string bytes = fixture::level0(fixture::Entry()) + fixture::end_marker() + "dust";
    write_file(dir / "rw/a.lzh", bytes);
    set_mtime(dir / "rw/a.lzh", 1000000000);
    RunOptions ro;
    ro.shell = "unshare -m sh -c 'mount --bind rw ro && mount -o remount,ro,bind ro && cd ro && exec \"$@\"' sh \"$@\"";
    RunResult r = run_tamoz(dir.path(), {"/A", "a.lzh"}, ro);
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "mounting failed: " << r.err;
    EXPECT_EQ(r.out, banner() + "a.lzh                  can't open     \n" + closing(0, 1));
    EXPECT_EQ(read_file(dir / "rw/a.lzh"), bytes);
    EXPECT_EQ(get_mtime(dir / "rw/a.lzh"), 1000000000);
}

// A FIFO or a device is refused without being opened: opening a FIFO would
// release the reader that waits on it (a device may rewind, or arm itself).
TEST(Safety, FifoIsRefusedWithoutOpeningIt) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.lzh").c_str(), 0644), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int fd = open((dir / "fifo.lzh").c_str(), O_RDONLY);  // blocks until a writer opens it
        _exit(fd >= 0 ? 0 : 1);
    }
    struct timespec settle = {0, 100 * 1000 * 1000};
    nanosleep(&settle, nullptr);
    RunResult r = run_tamoz(dir.path(), {"/A", "fifo.lzh"});
    EXPECT_EQ(r.out, banner() + padded("fifo.lzh") + "   can't open     \n" + closing(0, 1));
    nanosleep(&settle, nullptr);
    int status;
    EXPECT_EQ(waitpid(reader, &status, WNOHANG), 0) << "the reader was released";
    int writer = open((dir / "fifo.lzh").c_str(), O_WRONLY | O_NONBLOCK);  // now release it
    waitpid(reader, &status, 0);
    if (writer >= 0) close(writer);
}

}  // namespace
