// The header reader: levels 0, 1 and 2. It reads header bytes only and seeks
// over every entry's data.
#include <stdio.h>
#include <string.h>

#include "archive/archive.h"

HeaderInfo header_info;

// Offsets in the first 21 bytes, the same at every level.
enum {
    H_SIZE = 0,       // levels 0/1: header size H; level 2: total size (2 bytes)
    H_CHECKSUM = 1,   // levels 0/1
    H_METHOD = 2,     // "-lh?-"
    H_PACKED = 7,     // compressed size (4)
    H_ORIGINAL = 11,  // uncompressed size (4)
    H_STAMP = 15,     // DosStamp at levels 0/1, Unix time at level 2 (4)
    H_ATTRIBUTE = 19, // 0x20
    H_LEVEL = 20,
    H_NAME_LENGTH = 21,  // levels 0/1; the name follows
    H2_CRC = 21,         // level 2 (2)
    H2_OS_ID = 23,       // level 2
};
static const int shortest_base_header = 19;  // H: up to the level byte
static const unsigned longest_name_header = 263;  // a file-name extended header that fits io_buffer

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int match_method_id(const uint8_t *data, const char *pattern) {
    for (int i = 0; i < 256; ++i) {
        if (pattern[i] == '$') return 0;
        if (pattern[i] != '.' && static_cast<uint8_t>(pattern[i]) != data[i]) return -1;
    }
    return 0;
}

// The rest of a level-0 or level-1 header. truncated: an earlier read met
// the end of the file, so the bytes in io_buffer are partly left over.
static int read_level01(FileHandle fh, bool truncated) {
    HeaderInfo &h = header_info;
    int size = io_buffer[H_SIZE];
    if (size < shortest_base_header) return -6;
    long got = fs_read(fh, io_buffer + 21, size - shortest_base_header);
    if (got < 0) return -6;
    truncated = truncated || got < size - shortest_base_header;
    uint8_t sum = 0;
    for (int i = H_METHOD; i <= size + 1; ++i) sum = static_cast<uint8_t>(sum + io_buffer[i]);
    if (sum != io_buffer[H_CHECKSUM]) return -7;
    if (truncated) return -6;
    if (h.level == 1) {
        fs_seek(fh, -2, FS_CUR);
        for (;;) {
            uint8_t field[2];
            got = fs_read(fh, field, 2);
            if (got < 2) return -8;  // a read error, or the file ends inside the chain
            unsigned next = get_le16(field);
            if (next == 0) break;
            if (fs_seek(fh, static_cast<int64_t>(next) - 2, FS_CUR) < 0) return -9;
        }
    }
    h.datap = fs_seek(fh, 0, FS_CUR);
    if (h.datap < 0) {
        h.datap = -1;
        return -10;
    }
    h.nextp = h.startp + size + 2 + get_le32(io_buffer + H_PACKED);
    int n = io_buffer[H_NAME_LENGTH];
    h.name_len = static_cast<int16_t>(n);
    h.crc = get_le16(io_buffer + 22 + n);
    h.name = reinterpret_cast<const char *>(io_buffer + 22);
    io_buffer[22 + n] = 0;
    h.os_id = h.level == 0 ? '?' : static_cast<char>(io_buffer[24 + n]);
    h.arc_size = h.nextp - h.datap;
    h.stamp = get_le32(io_buffer + H_STAMP);
    return 0;
}

// The rest of a level-2 header and its extended headers.
static int read_level2(FileHandle fh) {
    HeaderInfo &h = header_info;
    if (fs_read(fh, io_buffer + 21, 3) < 0) return -11;
    unsigned total = get_le16(io_buffer + H_SIZE);
    h.os_id = static_cast<char>(io_buffer[H2_OS_ID]);
    // The LHA of OS-9/68k leaves the two size bytes out of the total.
    if (h.os_id == 'K') total += 2;
    h.datap = h.startp + total;
    h.arc_size = get_le32(io_buffer + H_PACKED);
    h.crc = get_le16(io_buffer + H2_CRC);
    h.nextp = h.datap + h.arc_size;
    h.stamp = pack_stamp(unix_to_local(get_le32(io_buffer + H_STAMP)));
    int64_t position = h.startp + 24;  // every read so far was complete, or the next one is short
    for (;;) {
        long got = fs_read(fh, io_buffer, 3);
        if (got < 3) return -12;  // a read error, or the file ends inside the chain
        position += 3;
        unsigned size = get_le16(io_buffer);
        if (size == 0) return 0;
        int64_t next = position + size - 3;
        if (size < 3 || h.datap < next) {
            printf("Header broken?");
            return -1;
        }
        if (io_buffer[2] == 1) {
            if (size > longest_name_header) return 0;
            got = fs_read(fh, io_buffer + 3, size - 3);
            if (got < static_cast<long>(size - 3)) return -13;
            h.name = reinterpret_cast<const char *>(io_buffer + 3);
            io_buffer[size] = 0;
            h.name_len = static_cast<int16_t>(size - 3);
        } else {
            fs_seek(fh, next, FS_SET);
        }
        position = next;
    }
}

// ext: up to three characters after the last '.' of the name, upper-cased.
static void take_extension() {
    HeaderInfo &h = header_info;
    if (!h.name) return;
    for (int p = h.name_len; p >= 0; --p) {
        if (h.name[p] != '.') continue;
        for (int k = 0; k < 3; ++k) {
            h.ext[k] = h.name[p + 1 + k];
            if (h.ext[k] == 0) break;
        }
        for (int k = 0; k < 3; ++k)
            if (h.ext[k] >= 'a' && h.ext[k] <= 'z') h.ext[k] = static_cast<char>(h.ext[k] - 0x20);
        return;
    }
}

int read_header(FileHandle fh) {
    HeaderInfo &h = header_info;
    h = HeaderInfo();
    h.startp = fs_seek(fh, 0, FS_CUR);
    long got = fs_read(fh, io_buffer, 1);
    if (got < 0) return -1;
    if (io_buffer[H_SIZE] == 0) return 1;
    bool truncated = got < 1;
    got = fs_read(fh, io_buffer + 1, 20);
    if (got < 0) return -2;
    truncated = truncated || got < 20;
    if (match_method_id(io_buffer + H_METHOD, "-lh.-$") != 0) return -3;
    if (io_buffer[H_ATTRIBUTE] != 0x20) return -4;
    if (io_buffer[H_LEVEL] > 2) {
        printf("header level %d is no support", io_buffer[H_LEVEL]);
        return -128;
    }
    h.org_size = get_le32(io_buffer + H_ORIGINAL);
    h.level = io_buffer[H_LEVEL];
    h.method_char = static_cast<char>(io_buffer[H_METHOD + 3]);
    int status = h.level < 2 ? read_level01(fh, truncated) : read_level2(fh);
    if (status != 0) return status;
    take_extension();
    fs_seek(fh, h.nextp, FS_SET);
    return 0;
}
