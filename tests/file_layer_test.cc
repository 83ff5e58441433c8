// The file layer's files in memory (fs_open_memory), which the header and
// walk tests and the fuzz targets read archives from: held to a file on disk
// of the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "support.h"

namespace {

std::string noise(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// What one step of a walk over a file gave: its results and the bytes.
std::string step(FileHandle fh, uint32_t pick) {
    std::string said;
    int64_t at = 0;
    long available = 0;
    switch (pick % 4) {
    case 0: {  // a seek from the start, the current position or the end
        SeekFrom from = static_cast<SeekFrom>(pick / 4 % 3);
        int64_t offset = static_cast<int64_t>(pick / 16 % 300000) - (from == FS_SET ? 0 : 150000);
        said = "seek " + std::to_string(fs_seek(fh, offset, from));
        break;
    }
    case 1:
    case 2: {  // a read, small or large
        long count = static_cast<long>(pick % 4 == 1 ? pick / 4 % 600 : pick / 4 % 140000);
        std::string buffer(static_cast<size_t>(count), '\0');
        long n = fs_read(fh, &buffer[0], count);
        said = "read " + std::to_string(n) + " " + buffer.substr(0, n > 0 ? static_cast<size_t>(n) : 0);
        break;
    }
    default: {  // a peek
        const uint8_t *p = fs_peek(fh, static_cast<long>(pick / 4 % 5000), &at, &available);
        said = "peek " + std::to_string(at) + " " + std::to_string(available) + " " +
               (p ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(available)) : "(none)");
        break;
    }
    }
    return said + " at " + std::to_string(fs_seek(fh, 0, FS_CUR));
}

TEST(MemoryFile, ReadsPeeksAndSeeksAsTheFileOnDisk) {
    const std::string bytes = noise(300001);
    TempDir dir;
    write_file(dir / "a.lzh", bytes);
    FileHandle disk = fs_open((dir / "a.lzh").c_str(), true);
    FileHandle memory = fs_open_memory(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_GE(disk, 0);
    ASSERT_GE(memory, 0);
    uint32_t pick = 12345;
    for (int i = 0; i < 3000; ++i) {
        pick = pick * 1103515245u + 12345u;
        ASSERT_EQ(step(memory, pick >> 3), step(disk, pick >> 3)) << "step " << i;
    }
    fs_close(disk);
    fs_close(memory);
}

// Without peeks every byte comes through fs_read, the same bytes.
TEST(MemoryFile, WithoutPeeksTheSameBytesComeThroughReads) {
    const std::string bytes = noise(70000);
    FileHandle fh = fs_open_memory(bytes.data(), static_cast<int64_t>(bytes.size()), false);
    ASSERT_GE(fh, 0);
    int64_t at = -1;
    long available = -1;
    EXPECT_EQ(fs_peek(fh, 21, &at, &available), nullptr);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(available, 0);
    std::string read(bytes.size() + 10, '\0');
    EXPECT_EQ(fs_read(fh, &read[0], static_cast<long>(read.size())), static_cast<long>(bytes.size()));
    EXPECT_EQ(read.substr(0, bytes.size()), bytes);
    fs_close(fh);
}

// A cut shortens what is read, never the bytes; a file in memory has no
// times to set, no holes, and no other program that changes it.
TEST(MemoryFile, CutsShortenItAndTimesChangeNothing) {
    const std::string bytes = noise(5000), kept = bytes;
    FileHandle fh = fs_open_memory(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_GE(fh, 0);
    EXPECT_EQ(fs_next_data(fh, 100), 100);
    EXPECT_TRUE(fs_unchanged(fh));
    EXPECT_EQ(fs_truncate(fh, 6000), -1);  // it cannot grow
    EXPECT_EQ(fs_truncate(fh, 1000), 0);
    EXPECT_EQ(fs_seek(fh, 0, FS_END), 1000);
    char tail[64];
    fs_seek(fh, 990, FS_SET);
    EXPECT_EQ(fs_read(fh, tail, sizeof tail), 10);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(990, 10));
    int64_t mtime = -1;
    EXPECT_EQ(fs_get_mtime(fh, &mtime), 0);
    EXPECT_EQ(mtime, 0);
    EXPECT_EQ(fs_set_mtime(fh, 1700000000), 0);
    EXPECT_EQ(fs_restore_times(fh), 0);
    fs_close(fh);
    EXPECT_EQ(bytes, kept);
}

}  // namespace
