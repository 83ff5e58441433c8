// Finding the archive inside a file: plain, behind a program, or behind a prefix.
#include <string.h>

#include <vector>

#include "archive/archive.h"

static const int64_t first_window = 2;      // a candidate is a header's byte 2
static const int64_t last_window = 20480;   // windows up to 19970
static const long window_step = 512;

bool has_header_signature(const uint8_t *p, bool any_system) {
    return p[0] == '-' && p[1] == 'l' && p[2] == 'h' && p[4] == '-' && (p[17] == 0x20 || any_system) && p[18] < 7;
}

int64_t find_archive_start(ArchiveContext &c, FileHandle fh, bool any_system) {
    for (int64_t window = first_window; window <= last_window; window += window_step) {
        fs_seek(fh, window, FS_SET);
        memset(c.io_buffer, 0, sizeof c.io_buffer);
        long n = fs_read(fh, c.io_buffer, IO_BUFFER_SIZE);
        if (n == 0) break;  // at the end of the file: no later window reads a byte either
        // The attribute byte must have been read: with /X it is not tested.
        for (long i = 0; i < window_step && i + 17 < n; ++i)
            if (has_header_signature(c.io_buffer + i, any_system)) return window + i - 2;
    }
    return -1;
}

// The file's first bytes that tell a program or a MacBinary header.
static const long head_bytes = 128;

// True when the file begins as a program that may carry an archive behind
// its code: DOS, Windows and OS/2 ("MZ"), the Amiga's hunks, the X68000
// ("HU"), the Atari ST (0x601A), ELF, a script that unpacks what follows it
// ("#!"), or a DOS .COM program, which has no signature but its name.
static bool is_program(const uint8_t *head, long n, const char *name) {
    static const uint8_t amiga_hunks[4] = {0x00, 0x00, 0x03, 0xF3}, elf[4] = {0x7F, 'E', 'L', 'F'};
    if (n >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'H' && head[1] == 'U') ||
                   (head[0] == 0x60 && head[1] == 0x1A) || (head[0] == '#' && head[1] == '!')))
        return true;
    if (n >= 4 && (memcmp(head, amiga_hunks, 4) == 0 || memcmp(head, elf, 4) == 0)) return true;
    size_t length = strlen(name);
    if (length < 4) return false;
    const char *ext = name + length - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'c' && (ext[2] | 0x20) == 'o' && (ext[3] | 0x20) == 'm';
}

// A MacBinary header: bytes 0 and 74 zero, a file name of 1 to 63 bytes.
static bool is_macbinary(const uint8_t *head, long n) {
    return n >= head_bytes && head[0] == 0 && head[74] == 0 && head[1] >= 1 && head[1] <= 63;
}

// An archive whose first header the locator passed over (a directory entry,
// another system's attribute byte without /X): the file is that archive.
static bool begins_with_header(const uint8_t *head, long n) {
    return n >= 7 && head[2] == '-' && head[3] == 'l' && head[4] == 'h' && head[6] == '-';
}

bool archive_in_place(FileHandle fh, const char *name, int64_t start) {
    if (start == 0) return true;
    uint8_t head[head_bytes];
    fs_seek(fh, 0, FS_SET);
    long n = fs_read(fh, head, head_bytes);
    if (n < 0) n = 0;
    return is_program(head, n, name) || begins_with_header(head, n) || (start == head_bytes && is_macbinary(head, n));
}

// True when a header of the LHa family ("-lh?-", "-lz?-", "-pm?-") that
// reads up to its checksum begins at h, n bytes: its method id, a level
// below 3, a size that holds the fields up to the name (19 bytes at levels
// 0 and 1, 24 at level 2), all of it in the bytes given. Its checksum is not
// asked: the damage may lie there.
static bool family_header_at(const uint8_t *h, long n) {
    if (n < 22 || h[2] != '-' || h[6] != '-' || h[20] > 2) return false;
    if (!((h[3] == 'l' && (h[4] == 'h' || h[4] == 'z')) || (h[3] == 'p' && h[4] == 'm'))) return false;
    long length = h[20] == 2 ? get_le16(h) : h[0] + 2;
    return length >= (h[20] == 2 ? 24 : 21) && length <= n;
}

// True when the name ends in the extension ext (".lzh"), in any case.
static bool ends_in(const char *name, const char *ext) {
    size_t length = strlen(name), n = strlen(ext);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((name[length - n + i] | 0x20) != ext[i]) return false;
    return true;
}

bool damaged_start(FileHandle fh, const char *name, int64_t start) {
    for (const char *ext : {".lzh", ".lha", ".lzs", ".pma"})
        if (ends_in(name, ext)) return true;
    // The bytes before the archive, and behind the last place there the longest header.
    long want = static_cast<long>(start) + 65535 + 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(want));
    fs_seek(fh, 0, FS_SET);
    long n = fs_read(fh, bytes.data(), want);
    for (long q = 0; q < start && q < n; ++q)
        if (family_header_at(bytes.data() + q, n - q)) return true;
    return false;
}
