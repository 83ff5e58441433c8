// Other kinds of archives, compressed data and programs in the bytes behind
// an archive: such a tail is another file's, never dust. Every signature here
// is strict: it asks for more than a few bytes of magic (a version, a field
// that only takes certain values, a zero byte where text has none), so that
// text, padding, SAUCE records and the random bytes of a broken download do
// not match it.
#include <string.h>

#include "archive/archive.h"

static bool begins(const uint8_t *p, const char *signature, size_t length) { return memcmp(p, signature, length) == 0; }

static uint32_t get_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

static bool all_of(const uint8_t *p, size_t n, bool (*test)(uint8_t)) {
    for (size_t i = 0; i < n; ++i)
        if (!test(p[i])) return false;
    return true;
}

static bool is_hex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
static bool is_octal(uint8_t c) { return c >= '0' && c <= '7'; }
static bool is_upper_or_digit(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// lzma-alone (.lzma): a properties byte of lc + 9 lp + 45 pb (pb and lp at
// most 4, lc at most 8), a dictionary of 2^n or 2^n + 2^(n-1) bytes, an
// uncompressed size of -1 (unknown) or below 2^40, and the range coder's
// first byte, which is always 0.
static bool holds_lzma_alone(const uint8_t *p) {
    unsigned props = p[0];
    if (props >= 9 * 5 * 5 || props % 9 > 8 || props / 9 % 5 > 4) return false;
    uint32_t dict = get_le32(p + 1);
    if (dict < 4096) return false;
    uint32_t top = dict & (0u - dict);  // the lowest bit set
    uint32_t rest = dict - top;
    if (rest != 0 && rest != top * 2) return false;  // neither 2^n nor 2^n + 2^(n-1)
    bool unknown = get_le32(p + 5) == 0xFFFFFFFFu && get_le32(p + 9) == 0xFFFFFFFFu;
    if (!unknown && (p[10] != 0 || p[11] != 0 || p[12] != 0)) return false;
    return p[13] == 0;
}

// A binary cpio header (old format, either byte order): a file type that
// exists, at least one link, and a name of 1 to 1024 bytes.
static bool holds_binary_cpio(const uint8_t *p) {
    bool little = p[0] == 0xC7 && p[1] == 0x71, big = p[0] == 0x71 && p[1] == 0xC7;
    if (!little && !big) return false;
    auto field = [&](int at) { return little ? get_le16(p + at) : static_cast<unsigned>(p[at] << 8 | p[at + 1]); };
    unsigned type = field(6) & 0170000, links = field(12), name_size = field(20);
    bool known_type = type == 0010000 || type == 0020000 || type == 0040000 || type == 0060000 || type == 0100000 ||
                      type == 0120000 || type == 0140000;
    return known_type && links >= 1 && links < 65535 && name_size >= 1 && name_size <= 1024 && p[26] != 0;
}

// ISO 9660: a volume descriptor (boot record, primary, supplementary,
// partition or the set's end) 32 KiB into the image.
static bool holds_iso9660(const uint8_t *p, int64_t offset) {
    return offset >= 32768 && (p[0] <= 3 || p[0] == 255) && begins(p + 1, "CD001\x01", 6);
}

// ACE's main header: its CRC and size (any bytes), type 0, then "**ACE**".
static bool holds_ace(const uint8_t *p) { return p[4] == 0 && begins(p + 7, "**ACE**", 7); }

// The signatures told by their first byte.
static bool holds_tagged(const uint8_t *p, int64_t offset) {
    switch (p[0]) {
    case 'P':  // ZIP: a local header, the central directory, its end record
        if (p[1] == 'K' && ((p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2) || (p[2] == 5 && p[3] == 6)))
            return true;
        return begins(p, "PP20", 4) && p[4] >= 9 && p[4] <= 15 && p[5] >= 9 && p[5] <= 15 && p[6] >= 9 &&
               p[6] <= 15 && p[7] >= 9 && p[7] <= 15;  // PowerPacker: four offset widths of 9 to 15 bits
    case 'R':  // RAR 4 and 5
        return begins(p, "Rar!\x1a\x07\x00", 7) || begins(p, "Rar!\x1a\x07\x01\x00", 8);
    case '7':
        return begins(p, "7z\xbc\xaf\x27\x1c", 6);
    case 0x60: {  // ARJ's main header: its size, a sane first part, a known system, file type 2
        unsigned size = get_le16(p + 2);
        return p[1] == 0xEA && size <= 2600 && p[4] >= 30 && p[4] <= size && p[7] <= 11 && p[10] == 2;
    }
    case 'Z':  // ZOO: its text, then its tag at offset 20
        return begins(p, "ZOO ", 4) && begins(p + 20, "\xdc\xa7\xc4\xfd", 4);
    case 'M':  // CAB
        return begins(p, "MSCF\0\0\0\0", 8);
    case 0x1F:
        switch (p[1]) {
        case 0x8B:  // gzip: deflate, no reserved flag, a known compression level and system
            return p[2] == 8 && (p[3] & 0xE0) == 0 && (p[8] == 0 || p[8] == 2 || p[8] == 4) && (p[9] <= 13 || p[9] == 255);
        case 0x9D:  // Unix compress: no reserved flag, codes of 9 to 16 bits
            return (p[2] & 0x60) == 0 && (p[2] & 0x1F) >= 9 && (p[2] & 0x1F) <= 16;
        case 0x1E:  // pack: a size below 2^32, then a tree of 1 to 24 levels
            return p[6] >= 1 && p[6] <= 24;
        default: return false;
        }
    case 'B':  // bzip2: a block size, then a block or the end of the stream
        return begins(p, "BZh", 3) && p[3] >= '1' && p[3] <= '9' &&
               (begins(p + 4, "1AY&SY", 6) || begins(p + 4, "\x17\x72\x45\x38\x50\x90", 6));
    case 0xFD:
        return begins(p, "\xfd" "7zXZ\0", 6);
    case 0x28:  // zstd, its frame header's reserved bit clear
        return begins(p, "\x28\xb5\x2f\xfd", 4) && (p[4] & 0x08) == 0;
    case 'u':  // a tar header, 257 bytes before its magic and version (POSIX or GNU)
        return offset >= 257 && (begins(p, "ustar\0" "00", 8) || begins(p, "ustar  \0", 8));
    case 0x04:  // an lz4 frame: version 01, reserved bits clear, a block size of 64 KiB to 4 MiB
        return begins(p, "\x04\x22\x4d\x18", 4) && (p[4] & 0xC2) == 0x40 && (p[5] & 0x8F) == 0 && (p[5] >> 4) >= 4;
    case 0x02:  // a legacy lz4 stream: its first block's size, at most 8 MiB and a little
        return begins(p, "\x02\x21\x4c\x18", 4) && get_le32(p + 4) != 0 && get_le32(p + 4) <= (8u << 20) + (1u << 16);
    case 'L':
        // lzip: version 0 or 1, a dictionary of 2^12 to 2^29 bytes
        if (begins(p, "LZIP", 4)) return p[4] <= 1 && (p[5] & 0x1F) >= 12 && (p[5] & 0x1F) <= 29;
        // The Amiga's LZX: its version bytes, then flags that text never holds
        return begins(p, "LZX", 3) && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] <= 0x0F;
    case 0x89:  // lzop: its nine bytes, a PNG-like guard against text transfer
        return begins(p, "\x89LZO\0\r\n\x1a\n", 9);
    case '!':  // an ar archive (Unix libraries, Debian packages), plain or thin
        return begins(p, "!<arch>\n", 8) || begins(p, "!<thin>\n", 8);
    case '0':  // cpio: newc and crc (hexadecimal fields), odc (octal fields)
        if (begins(p, "07070", 5) && (p[5] == '1' || p[5] == '2')) return all_of(p + 6, 16, is_hex);
        return begins(p, "070707", 6) && all_of(p + 6, 18, is_octal);
    case 0xC7:
    case 0x71:
        return holds_binary_cpio(p);
    case 'H':
        // HA: a count of files, then a first header of a known type and sizes below 16 MiB
        if (p[1] == 'A' && get_le16(p + 2) != 0 && (p[4] >> 4) <= 2) {
            unsigned type = p[4] & 0x0F;
            if ((type <= 2 || type == 14 || type == 15) && p[8] == 0 && p[12] == 0) return true;
        }
        return begins(p, "HLSQZ1", 6);  // SQZ
    case 'U':  // UC2: its tag and the end-of-file byte of DOS text
        return begins(p, "UC2\x1a", 4);
    case 'S':  // StuffIt: "SIT!" with "rLau" at 10; StuffIt 5's text
        return (begins(p, "SIT!", 4) && begins(p + 10, "rLau", 4)) || begins(p, "StuffIt (c)1997-", 16);
    case 'D':  // the Amiga's DMS: its tag, then a binary header that holds zero bytes
        return begins(p, "DMS!", 4) && (p[4] == 0 || p[5] == 0 || p[6] == 0 || p[7] == 0);
    case 'X':  // XPK: its tag, a length below 2^24, the packer's name in four capitals or digits
        return begins(p, "XPKF", 4) && p[4] == 0 && get_be32(p + 4) != 0 && all_of(p + 8, 4, is_upper_or_digit);
    case 0x7F:  // an ELF program: 32 or 64 bits, either byte order, version 1
        return begins(p, "\x7f" "ELF", 4) && (p[4] == 1 || p[4] == 2) && (p[5] == 1 || p[5] == 2) && p[6] == 1;
    case 0x00:  // an Amiga program: its hunk header, no resident libraries
        return begins(p, "\0\0\x03\xf3\0\0\0\0", 8);
    default:
        return false;
    }
}

bool holds_other_archive(const uint8_t *p, int64_t offset) {
    return holds_tagged(p, offset) || holds_ace(p) || holds_iso9660(p, offset) || holds_lzma_alone(p);
}
