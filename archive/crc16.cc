// The CRC-16 of LHa: polynomial 0x8005 processed reflected (0xA001), from 0,
// no final XOR.
#include "archive/decode.h"

namespace {
struct Table {
    uint16_t t[256];
    Table() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = static_cast<uint16_t>(c);
        }
    }
};
const Table table;
}  // namespace

uint16_t crc16_plain(uint16_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(table.t[(crc ^ p[i]) & 0xFF] ^ crc >> 8);
    return crc;
}

uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n) { return crc16_plain(crc, p, n); }
