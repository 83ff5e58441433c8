// The output functions on their own, through a small program that uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

RunResult probe(const std::vector<std::string> &args) {
    TempDir dir;
    RunOptions options;
    options.program = CONSOLE_PROBE;
    return run_tamoz(dir.path(), args, options);
}

// Redirected, the bytes come out as written (on Windows with CRLF line ends,
// which run_tamoz turns back), also when a UTF-8 sequence is split between writes.
TEST(Console, RedirectedOutputKeepsTheText) {
    const std::vector<std::string> texts = {"plain\n", "\tover\rwritten\n", "漢字 and 😀\n", "\r\n", "tail"};
    for (const char *mode : {"whole", "bytes"}) {
        std::vector<std::string> args = {mode};
        args.insert(args.end(), texts.begin(), texts.end());
        RunResult r = probe(args);
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.out, "plain\n\tover\rwritten\n漢字 and 😀\n\r\ntail[5|end]\n") << mode;
    }
}

TEST(Console, LongFormattedOutput) {
    std::string long_text(5000, 'x');
    RunResult r = probe({"whole", long_text});
    EXPECT_EQ(r.out, long_text + "[1|end]\n");
}

}  // namespace
