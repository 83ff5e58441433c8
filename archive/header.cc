// The header reader: levels 0, 1 and 2, and with /X level 3. It reads header
// bytes only and seeks over every entry's data.
#include <string.h>

#include "archive/archive.h"
#include "archive/crc16.h"

// Offsets in the first 21 bytes, the same at every level.
enum {
    H_SIZE = 0,       // levels 0/1: header size H; level 2: total size (2 bytes)
    H_CHECKSUM = 1,   // levels 0/1
    H_METHOD = 2,     // "-lh?-"
    H_PACKED = 7,     // compressed size (4)
    H_ORIGINAL = 11,  // uncompressed size (4)
    H_STAMP = 15,     // DosStamp at levels 0/1, Unix time at level 2 (4)
    H_ATTRIBUTE = 19, // 0x20 on MS-DOS
    H_LEVEL = 20,
    H_NAME_LENGTH = 21,  // levels 0/1; the name follows
    H2_CRC = 21,         // level 2 (2)
    H2_OS_ID = 23,       // level 2
    H2_FIRST_EXTENDED = 24,  // level 2: the size of the first extended header
    H3_TOTAL = 24,           // level 3: the total size (4)
    H3_FIRST_EXTENDED = 28,  // level 3: the size of the first extended header (4)
};
static const int shortest_base_header = 19;  // H: up to the level byte
static const int64_t longest_name = 260;  // the longest name of a file-name extended header that io_buffer holds

// Extended header types the reader looks at.
enum {
    EXT_COMMON = 0x00,
    EXT_NAME = 0x01,
    EXT_DIRECTORY = 0x02,
    EXT_SIZES64 = 0x42,
    EXT_NAME_UTF16 = 0x44,
    EXT_DIRECTORY_UTF16 = 0x45,
};
// The common extended header's data begin with the header's own CRC-16; the
// 64-bit sizes are the compressed, then the original size, 8 bytes each.
static const int64_t sizes64_length = 16;

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static uint64_t get_le64(const uint8_t *p) { return get_le32(p) | static_cast<uint64_t>(get_le32(p + 4)) << 32; }

// A 64-bit size; one beyond the largest position is the largest position
// (the walk then stops beyond the end of the file), never a small size.
static int64_t size_of64(const uint8_t *p) {
    uint64_t size = get_le64(p);
    return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

// position + size, at most the largest position.
static int64_t add_clamped(int64_t position, int64_t size) {
    return size > INT64_MAX - position ? INT64_MAX : position + size;
}

// The sum of n bytes modulo 256 (a loop the compiler turns into vector code).
static uint8_t byte_sum(const uint8_t *p, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

int64_t stated_header_length(const uint8_t *h) { return h[H_LEVEL] == 2 ? get_le16(h + H_SIZE) : h[H_SIZE] + 2; }

uint8_t header_checksum(const uint8_t *h) { return byte_sum(h + H_METHOD, h[H_SIZE]); }

static_assert(22 + 255 + 3 <= IO_BUFFER_SIZE && 3 + longest_name + 3 <= IO_BUFFER_SIZE,
              "io_buffer holds three bytes behind the longest name");

static unsigned upper_case(unsigned c) { return c - 'a' < 26 ? c - 0x20 : c; }

// to: up to three characters after the last '.' of the name's n bytes at
// name (a '.' can be the last of them), upper-cased, ending at a 0 byte;
// empty without a '.'. name lies in io_buffer, which has room for three bytes
// more behind any name. The four bytes are stored in one move, so that a
// reader of all of them (the class lookup) gets them straight from the store.
static void take_extension(char to[4], const uint8_t *name, int n) {
    int p = n;  // behind the last '.'
    while (p > 0 && name[p - 1] != '.') --p;
    if (p == 0) return;
    int k = n - p;  // the characters behind it
    unsigned c0 = name[p], c1 = name[p + 1], c2 = name[p + 2];
    c0 = k > 0 ? c0 : 0;
    c1 = k > 1 && c0 ? c1 : 0;
    c2 = k > 2 && c1 ? c2 : 0;
    uint8_t ext[4] = {static_cast<uint8_t>(upper_case(c0)), static_cast<uint8_t>(upper_case(c1)),
                      static_cast<uint8_t>(upper_case(c2)), 0};
    memcpy(to, ext, 4);
}

// Bytes 21 to `end` of a header in the block into io_buffer, and not one byte
// more: what lies behind them in io_buffer is left as it was, as a read would
// leave it. A short header, the usual kind, takes two fixed-size moves that overlap.
static void copy_header_bytes(ArchiveContext &c, const uint8_t *block, int end) {
    if (end <= 21 + 8) {  // bytes 13 to 20 are in io_buffer already
        memcpy(c.io_buffer + end - 8, block + end - 8, 8);
    } else if (end <= 21 + 16) {
        memcpy(c.io_buffer + 21, block + 21, 8);
        memcpy(c.io_buffer + end - 8, block + end - 8, 8);
    } else if (end <= 21 + 32) {
        memcpy(c.io_buffer + 21, block + 21, 16);
        memcpy(c.io_buffer + end - 16, block + end - 16, 16);
    } else {
        memcpy(c.io_buffer + 21, block + 21, static_cast<size_t>(end - 21));
    }
}

// The rest of a level-0 or level-1 header, whose first 21 bytes are in
// io_buffer. block: those bytes in the file layer's block, with `available`
// bytes there (nullptr: read by fs_read, the file positioned behind them).
// truncated: a read met the end of the file, so io_buffer is partly left over.
static HeaderStatus read_level01(ArchiveContext &c, FileHandle fh, const uint8_t *block, long available, bool truncated,
                        bool any_sum) {
    HeaderInfo &h = c.header;
    int size = c.io_buffer[H_SIZE];
    if (size < shortest_base_header) return HEADER_BASE_SHORT;
    if (block && available >= size + 2) {  // the usual case: the whole base header is in the block
        copy_header_bytes(c, block, size + 2);
    } else {
        if (block) fs_seek(fh, h.startp + 21, FS_SET);
        long got = fs_read(fh, c.io_buffer + 21, size - shortest_base_header);
        if (got < 0) return HEADER_BASE_SHORT;
        truncated = truncated || got < size - shortest_base_header;
        block = nullptr;
    }
    // Tests and fields come from the block where it holds the header: the same
    // bytes as in io_buffer, and no waiting for the copy just made.
    const uint8_t *b = block ? block : c.io_buffer;
    if (byte_sum(b + H_METHOD, size) != b[H_CHECKSUM]) {
        if (!any_sum) return HEADER_CHECKSUM;
        h.sum_failed = true;
    }
    if (truncated) return HEADER_BASE_SHORT;
    if (h.level == 1) {
        fs_seek(fh, h.startp + size, FS_SET);  // the size field of the first extended header
        for (;;) {
            uint8_t field[2];
            long got = fs_read(fh, field, 2);
            if (got < 2) return HEADER_EXTENDED_SHORT;  // a read error, or the file ends inside the chain
            unsigned next = get_le16(field);
            if (next == 0) break;
            if (fs_seek(fh, static_cast<int64_t>(next) - 2, FS_CUR) < 0) return HEADER_EXTENDED_SEEK;
        }
        h.datap = fs_seek(fh, 0, FS_CUR);
        b = c.io_buffer;  // the chain's reads may have put other bytes in the block
    } else {
        h.datap = block ? h.startp + size + 2 : fs_seek(fh, 0, FS_CUR);
    }
    if (h.datap < 0) {
        h.datap = -1;
        return HEADER_POSITION;
    }
    h.nextp = add_clamped(h.startp, size + 2 + static_cast<int64_t>(get_le32(b + H_PACKED)));
    // The name length lies behind the shortest base header (H = 19): io_buffer's byte there then, as a read leaves it.
    int n = size + 2 > H_NAME_LENGTH ? b[H_NAME_LENGTH] : c.io_buffer[H_NAME_LENGTH];
    // A name that runs past the header runs on over what io_buffer held: the
    // CRC and, at level 1, the OS id behind it then come from no byte of this header.
    const uint8_t *named = n + 24 <= size + 2 ? b : c.io_buffer;
    h.header_end = n + 24 + h.level <= size + 2 ? h.datap : INT64_MAX;
    h.name_len = static_cast<int16_t>(n);
    // Writers lay a base header out as its fields need; a level-0 header may
    // go on with a system's extension behind its CRC (Unix, OS-9, OS-9/68k).
    int laid = 22 + n + 2 + (h.level == 1 ? 3 : 0);
    h.longer_than_laid = size + 2 > laid && !(h.level == 0 && (b[laid] == 'U' || b[laid] == '9' || b[laid] == 'K'));
    h.crc = get_le16(named + 22 + n);
    h.os_id = h.level == 0 ? '?' : static_cast<char>(named[24 + n]);
    take_extension(h.ext, c.io_buffer + 22, n);
    h.name = reinterpret_cast<const char *>(c.io_buffer + 22);
    c.io_buffer[22 + n] = 0;
    h.arc_size = h.nextp - h.datap;
    h.stamp = get_le32(b + H_STAMP);
    // A level-1 compressed size counts the extended headers too: one smaller
    // than they are puts the next header inside them.
    if (h.datap > h.nextp) return HEADER_DATA_INSIDE;
    return HEADER_GOOD;
}

// Where a header of level 2 or 3 keeps its extended headers: the size of
// the first one at `first`, and each size in `width` bytes (level 2: 2, the
// total size in bytes 0 and 1; level 3: 4, the total size at offset 24).
struct Chain {
    int first, width;
};
static const Chain level2_chain = {H2_FIRST_EXTENDED, 2}, level3_chain = {H3_FIRST_EXTENDED, 4};

static unsigned get_size(const uint8_t *p, int width) { return width == 2 ? get_le16(p) : get_le32(p); }

// The CRC-16 of a header's `total` bytes at b, with the two at crc_at (its
// own stored CRC) taken as zeros, against the stored one.
static bool own_crc_holds(const uint8_t *b, int64_t total, int64_t crc_at) {
    static const uint8_t zero[2] = {0, 0};
    uint16_t crc = crc16(0, b, static_cast<size_t>(crc_at));
    crc = crc16(crc, zero, 2);
    crc = crc16(crc, b + crc_at + 2, static_cast<size_t>(total - crc_at - 2));
    return crc == get_le16(b + crc_at);
}

// The rest of a level-2 or level-3 header and its extended headers. The
// whole header is read at once and scanned in memory; io_buffer is left as a
// scan reading each size and type into io_buffer[0..2] would leave it (a call
// at the end of the file then finds the 0 of the last size there).
static HeaderStatus read_extended(ArchiveContext &c, FileHandle fh, const Chain &chain, Report &report, bool any_crc) {
    HeaderInfo &h = c.header;
    uint8_t *b = c.level2_bytes;
    memcpy(b, c.io_buffer, H2_FIRST_EXTENDED);  // bytes 21..23 as left over, should the read fall short
    const int w = chain.width;
    // Level 2: the total in the first two bytes, which are read already.
    uint64_t total = get_le16(b + H_SIZE);
    int64_t avail = 21;  // header bytes in memory, from startp
    if (w == 4) {  // level 3: the total behind the OS id
        long got = fs_read(fh, b + 21, H3_FIRST_EXTENDED - 21);
        if (got < 0) return HEADER_REST_UNREADABLE;
        avail += got;
        if (avail < H3_FIRST_EXTENDED) return HEADER_CHAIN_SHORT;  // the file ends in the base header
        total = get_le32(b + H3_TOTAL);
        // A larger header than level 2's largest is no header an archiver
        // writes, nor one that ends before its base header and the size of its
        // first extended header (the next header of an empty entry would be
        // itself, read again and again).
        if (total + 2 + w + 1 > LEVEL2_BYTES || total < H3_FIRST_EXTENDED + 4) {
            report.header_broken();
            return HEADER_BROKEN;
        }
    }
    int64_t want = static_cast<int64_t>(total) + 2 + w + 1 - avail;  // room for OS-9's two bytes and the size and type behind
    if (want < w + 1) want = w + 1;
    long got = fs_read(fh, b + avail, static_cast<long>(want));
    if (got < 0) return HEADER_REST_UNREADABLE;
    avail += got;
    h.os_id = static_cast<char>(b[H2_OS_ID]);
    // The LHA of OS-9/68k leaves the two size bytes out of a level-2 total.
    if (w == 2 && h.os_id == 'K') total += 2;
    h.datap = add_clamped(h.startp, static_cast<int64_t>(total));
    h.arc_size = get_le32(b + H_PACKED);
    h.crc = get_le16(b + H2_CRC);
    h.nextp = add_clamped(h.datap, h.arc_size);
    h.stamp = pack_stamp(unix_to_local(get_le32(b + H_STAMP)));
    int64_t own_crc_at = -1;  // where the common extended header keeps the header's CRC
    int64_t at = chain.first;
    for (;;) {
        int64_t have = avail - at < 3 ? avail - at : 3;
        if (have > 0) memcpy(c.io_buffer, b + at, static_cast<size_t>(have));
        if (avail - at < w) return HEADER_CHAIN_SHORT;  // the file ends inside the chain
        uint64_t size = get_size(b + at, w);
        h.header_end = add_clamped(h.startp, at + (size == 0 ? w : w + 1));
        if (size == 0) break;  // the byte behind it may lie behind the file's end
        if (avail - at < w + 1) return HEADER_CHAIN_SHORT;
        unsigned type = b[at + w];
        int64_t data = at + w + 1;  // the extended header's data, up to the next size at next
        uint64_t next = static_cast<uint64_t>(at) + size;
        if (size < static_cast<uint64_t>(w) + 1 || total < next) {
            report.header_broken();
            return HEADER_BROKEN;
        }
        int64_t length = static_cast<int64_t>(next) - data;
        if (type == EXT_NAME) {
            if (length > longest_name) break;
            if (avail < static_cast<int64_t>(next)) return HEADER_NAME_SHORT;
            memcpy(c.io_buffer + 3, b + data, static_cast<size_t>(length));
            h.name = reinterpret_cast<const char *>(c.io_buffer + 3);
            c.io_buffer[3 + length] = 0;
            h.name_len = static_cast<int16_t>(length);
            memset(h.ext, 0, sizeof h.ext);  // a later file-name header replaces an earlier one
            take_extension(h.ext, c.io_buffer + 3, static_cast<int>(length));
        } else if (type == EXT_DIRECTORY || type == EXT_NAME_UTF16 || type == EXT_DIRECTORY_UTF16) {
            h.dir_named = h.dir_named || length > 0;
        } else if (type == EXT_COMMON && length >= 2 && own_crc_at < 0 && avail >= static_cast<int64_t>(next)) {
            own_crc_at = data;  // UNLHA32 and LHMelt write a byte of information behind the CRC
        } else if (type == EXT_SIZES64 && length >= sizes64_length && avail >= data + sizes64_length) {
            h.arc_size = size_of64(b + data);
            h.org_size = size_of64(b + data + 8);
            h.nextp = add_clamped(h.datap, h.arc_size);
        }
        at = static_cast<int64_t>(next);
    }
    if (h.header_end < h.datap) h.header_end = h.datap;
    // A header that carries its own CRC is checked against it: a wrong size in
    // it would make the walk land inside an entry's data.
    if (own_crc_at >= 0 && avail >= static_cast<int64_t>(total) && !own_crc_holds(b, static_cast<int64_t>(total), own_crc_at)) {
        if (!any_crc) return HEADER_CRC;
        h.sum_failed = true;
    }
    return HEADER_GOOD;
}

// A level-1 header that carries its own CRC (a common extended header, as
// LHa and others write it) is checked against it as level 2's is: its bytes
// from startp to datap, the base header and every extended header, read again.
// A chain too long to hold is not checked.
static HeaderStatus check_level1_crc(ArchiveContext &c, FileHandle fh, bool any_crc) {
    HeaderInfo &h = c.header;
    int size = c.io_buffer[H_SIZE];
    int64_t total = h.datap - h.startp;
    if (total <= size + 2 || total > LEVEL2_BYTES) return HEADER_GOOD;  // no extended header, or too many
    uint8_t *b = c.level2_bytes;
    if (fs_seek(fh, h.startp, FS_SET) < 0 || fs_read(fh, b, static_cast<long>(total)) != total) return HEADER_GOOD;
    for (int64_t at = size; at + 3 <= total;) {
        unsigned n = get_le16(b + at);
        if (n == 0) break;
        if (b[at + 2] == EXT_COMMON && n >= 5 && at + n <= total) {
            if (own_crc_holds(b, total, at + 3)) return HEADER_GOOD;
            if (!any_crc) return HEADER_CRC;
            h.sum_failed = true;  // (the salvage's reader: the data may prove the rest)
            return HEADER_GOOD;
        }
        at += n;
    }
    return HEADER_GOOD;
}

// A level-2 header whose total size is a multiple of 256 begins with a zero
// byte, as the end marker does: its method id and level tell it.
static bool level2_at_zero(const uint8_t *b) {
    return b[H_SIZE + 1] != 0 && is_method_id(b + H_METHOD, IDS_LHA) && b[H_LEVEL] == 2;
}

HeaderStatus read_header(ArchiveContext &c, FileHandle fh, const ArchiveOptions &options, Report &report) {
    HeaderInfo &h = c.header;
    h = HeaderInfo();
    // The first byte and the next 20, taken from the file layer's block where
    // it holds them, else read at once: the bytes land where two reads would
    // put them, also when the file ends among them.
    long available;
    const uint8_t *block = fs_peek(fh, 21, &h.startp, &available);
    bool truncated = false;
    if (block && available >= 21) {
        memcpy(c.io_buffer, block, 21);
        if (c.io_buffer[H_SIZE] == 0 && !(options.salvage_reader && level2_at_zero(c.io_buffer))) {
            fs_seek(fh, h.startp + 1, FS_SET);
            return HEADER_END;
        }
    } else {
        block = nullptr;
        long got = fs_read(fh, c.io_buffer, 21);
        if (got == 0) return HEADER_NOTHING;  // not a byte here: io_buffer holds another header's bytes
        if (got < 0) {  // which of the two reads failed tells the status
            fs_seek(fh, h.startp, FS_SET);
            got = fs_read(fh, c.io_buffer, 1);
            if (got < 0) return HEADER_UNREADABLE;
            if (got == 0) return HEADER_NOTHING;
            if (c.io_buffer[H_SIZE] == 0) return HEADER_END;
            return HEADER_HEAD_UNREADABLE;
        }
        if (c.io_buffer[H_SIZE] == 0 && !(options.salvage_reader && got == 21 && level2_at_zero(c.io_buffer))) {
            fs_seek(fh, h.startp + 1, FS_SET);
            return HEADER_END;
        }
        truncated = got < 21;
    }
    const uint8_t *b = block ? block : c.io_buffer;  // the same bytes
    if (!takes_method_id(b + H_METHOD, options.any_system)) return HEADER_METHOD;
    if (b[H_ATTRIBUTE] != 0x20 && !options.any_system && !options.any_attribute) return HEADER_ATTRIBUTE;
    if (b[H_LEVEL] > reader_top_level(options.any_system)) {
        report.level_unsupported(b[H_LEVEL]);
        return HEADER_LEVEL;
    }
    h.org_size = get_le32(b + H_ORIGINAL);
    h.level = b[H_LEVEL];
    h.method_char = static_cast<char>(b[H_METHOD + 3]);
    memcpy(h.method_id, b + H_METHOD, 5);
    HeaderStatus status;
    if (h.level < 2) {
        status = read_level01(c, fh, block, available, truncated, options.salvage_reader);
        if (status == HEADER_GOOD && h.level == 1) status = check_level1_crc(c, fh, options.salvage_reader);
    } else {
        if (block) fs_seek(fh, h.startp + 21, FS_SET);
        status = read_extended(c, fh, h.level == 2 ? level2_chain : level3_chain, report, options.salvage_reader);
    }
    if (status != HEADER_GOOD) {
        memset(h.ext, 0, sizeof h.ext);  // empty after every fault
        return status;
    }
    fs_seek(fh, h.nextp, FS_SET);
    return HEADER_GOOD;
}
