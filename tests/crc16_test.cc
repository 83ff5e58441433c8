// The CRC-16 of LHa: the fast form (folding or slicing) against the plain
// byte-at-a-time form, and the known check values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive/crc16.h"

namespace {

uint16_t crc_of(const char *s, size_t n) { return crc16(0, reinterpret_cast<const uint8_t *>(s), n); }

TEST(Crc16, KnownValues) {
    EXPECT_EQ(crc_of("LZH!", 4), 0x9BC0);
    EXPECT_EQ(crc_of("\x01\x02\x03\x04", 4), 0x0FA1);
    EXPECT_EQ(crc_of("\xff\xff\xff\xff", 4), 0x9401);
    EXPECT_EQ(crc_of("123456789", 9), 0xBB3D);
    EXPECT_EQ(crc_of("", 0), 0x0000);
    EXPECT_EQ(crc16_plain(0, reinterpret_cast<const uint8_t *>("123456789"), 9), 0xBB3D);
}

TEST(Crc16, TheFastFormAgreesWithThePlainOne) {
    std::vector<uint8_t> data(300000);
    srand(16);
    for (uint8_t &b : data) b = static_cast<uint8_t>(rand());
    // Every length up to a few steps of each form, at every alignment, from any register.
    for (size_t n = 0; n < 600; ++n) {
        size_t at = n % 64;
        uint16_t from = static_cast<uint16_t>(rand());
        ASSERT_EQ(crc16(from, data.data() + at, n), crc16_plain(from, data.data() + at, n)) << n;
    }
    for (int i = 0; i < 200; ++i) {
        size_t at = rand() % 64, n = rand() % (data.size() - 64);
        uint16_t from = static_cast<uint16_t>(rand());
        ASSERT_EQ(crc16(from, data.data() + at, n), crc16_plain(from, data.data() + at, n)) << at << " " << n;
    }
    // Pieces of any length give the CRC of the whole.
    uint16_t whole = crc16_plain(0, data.data(), data.size()), pieces = 0;
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 7 % 5000 + 1)
        pieces = crc16(pieces, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(pieces, whole);
    // Runs of zeros and of ones, which leave the register alone or not at all.
    std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(crc16(0x1234, zeros.data(), zeros.size()), crc16_plain(0x1234, zeros.data(), zeros.size()));
    EXPECT_EQ(crc16(0, ones.data(), ones.size()), crc16_plain(0, ones.data(), ones.size()));
}

TEST(Crc16, ARepeatedPatternAsTheBytesThemselves) {
    srand(17);
    for (size_t period = 1; period <= 9; ++period) {
        uint8_t pattern[9];
        for (uint8_t &b : pattern) b = static_cast<uint8_t>(rand());
        std::vector<uint8_t> bytes(200000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[i % period];
        for (uint64_t n : {0, 1, 2, 255, 256, 511, 512, 513, 1000, 4097, 65535, 65536, 199999}) {
            uint16_t from = static_cast<uint16_t>(rand());
            ASSERT_EQ(crc16_repeat(from, pattern, period, n), crc16_plain(from, bytes.data(), n)) << period << " " << n;
        }
    }
    // A long run, and a period no block holds whole.
    std::vector<uint8_t> zeros(1 << 20, 0);
    uint16_t crc = 0x5A5A;
    for (int i = 0; i < 64; ++i) crc = crc16(crc, zeros.data(), zeros.size());
    const uint8_t zero = 0;
    EXPECT_EQ(crc16_repeat(0x5A5A, &zero, 1, 64ull << 20), crc);
    std::vector<uint8_t> wide(300), twice(600);
    for (size_t i = 0; i < 300; ++i) wide[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < 600; ++i) twice[i] = wide[i % 300];
    EXPECT_EQ(crc16_repeat(3, wide.data(), 300, 600), crc16_plain(3, twice.data(), 600));
}

}  // namespace
