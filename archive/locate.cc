// Finding the archive inside a file: plain, behind a program, or behind a prefix.
#include <string.h>

#include <vector>

#include "archive/archive.h"

static const int64_t first_window = 2;      // a candidate is a header's byte 2
static const int64_t last_window = 20480;   // windows up to 19970
static const long window_step = 512;

// True when a sound header begins the file whose attribute byte is not 0x20,
// which the scan passes over without /X: a plain archive of another system
// (the Amiga, MorphOS, LH2 on OS/2 and DOS LHarc write other bytes there), or
// one whose first entry is a directory or read-only. A checksum that holds
// (at level 2 extended headers that fit the header, its CRC where it has
// one) tells a header from bytes that happen to look like one.
static bool sound_header_begins(ArchiveContext &c, FileHandle fh) {
    uint8_t head[21];
    fs_seek(fh, 0, FS_SET);
    if (fs_read(fh, head, sizeof head) != sizeof head || !header_signature(head + 2, IDS_LHA, 2) ||
        head[19] == 0x20)
        return false;
    ArchiveOptions reading;
    reading.any_attribute = true;
    QuietReport quiet;
    fs_seek(fh, 0, FS_SET);
    return read_header(c, fh, reading, quiet) == HEADER_GOOD;
}

int64_t find_archive_start(ArchiveContext &c, FileHandle fh, bool any_system, int64_t *other_system) {
    if (other_system) *other_system = -1;
    if (!any_system && sound_header_begins(c, fh)) return 0;
    for (int64_t window = first_window; window <= last_window; window += window_step) {
        fs_seek(fh, window, FS_SET);
        memset(c.io_buffer, 0, sizeof c.io_buffer);
        long n = fs_read(fh, c.io_buffer, IO_BUFFER_SIZE);
        if (n == 0) break;  // at the end of the file: no later window reads a byte either
        // The attribute byte must have been read: with /X it is not tested.
        // The test of /X takes every place that the other takes, so one test
        // a byte tells both.
        for (long i = 0; i < window_step && i + 17 < n; ++i) {
            const uint8_t *p = c.io_buffer + i;
            if (!has_header_signature(p, true)) continue;
            if (any_system || has_header_signature(p, false)) return window + i - 2;
            if (other_system && *other_system < 0) *other_system = window + i - 2;
        }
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
static bool begins_with_header(const uint8_t *head, long n) { return n >= 7 && is_method_id(head + 2, IDS_LHA); }

// How far past the first 20480 bytes, or past the end of a program's code,
// /X looks for the archive of a self-extractor.
static const int64_t far_search = 1 << 20;

// A field of 2, 4 or 8 bytes, little- or big-endian (ELF's byte order).
static uint64_t get_field(const uint8_t *p, int bytes, bool big) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[big ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

// Reads `count` bytes at `at` into to; false unless all of them were there.
static bool read_at(FileHandle fh, int64_t at, uint8_t *to, long count) {
    return fs_seek(fh, at, FS_SET) == at && fs_read(fh, to, count) == count;
}

// Where a Windows program's sections end (the archive of a self-extractor
// lies behind them), or 0.
static int64_t pe_length(FileHandle fh, const uint8_t *head) {
    uint8_t pe[24];
    int64_t at = get_le32(head + 0x3C);
    if (!read_at(fh, at, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return 0;
    unsigned sections = get_le16(pe + 6);
    int64_t table = at + 24 + get_le16(pe + 20), end = 0;
    for (unsigned i = 0; i < sections && i < 96; ++i) {  // 96: the most a loader takes
        uint8_t section[40];
        if (!read_at(fh, table + 40 * i, section, sizeof section)) return 0;
        int64_t last = static_cast<int64_t>(get_le32(section + 20)) + get_le32(section + 16);
        if (end < last) end = last;
    }
    return end;
}

// The length of a program from its own header: DOS's pages (the whole
// program for DOS and for LH/2's OS/2 one, the stub alone in front of a
// Windows program), a Windows program's sections, the end of an ELF
// program's section table. 0 when the format tells none.
static int64_t program_length(FileHandle fh, const uint8_t *head, long n) {
    if (n >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
        int64_t pages = get_le16(head + 4), last = get_le16(head + 2);
        int64_t dos = pages * 512 - (last ? 512 - last : 0);
        int64_t pe = pe_length(fh, head);
        return pe > dos ? pe : dos;
    }
    if (n >= 0x40 && memcmp(head, "\x7f" "ELF", 4) == 0 && (head[4] == 1 || head[4] == 2)) {
        bool wide = head[4] == 2, big = head[5] == 2;
        uint64_t table = get_field(head + (wide ? 0x28 : 0x20), wide ? 8 : 4, big);
        uint64_t entry = get_field(head + (wide ? 0x3A : 0x2E), 2, big), count = get_field(head + (wide ? 0x3C : 0x30), 2, big);
        return table < static_cast<uint64_t>(INT64_MAX) - entry * count ? static_cast<int64_t>(table + entry * count) : 0;
    }
    return 0;
}

// The first position from `from` up to `to` where a sound header begins, or -1.
static int64_t first_sound_header(ArchiveContext &c, FileHandle fh, int64_t from, int64_t to, int64_t size) {
    ArchiveOptions reading;
    reading.any_system = true;
    QuietReport quiet;
    ScanWindow w;
    bool failed;
    for (int64_t at = from; at < to && scan_window(c.scan, fh, at, size, w, &failed); at = w.at + w.length) {
        for (long i = 0; i < w.length && w.at + i < to; ++i) {
            if (!has_header_signature(w.bytes + i + 2, true)) continue;
            fs_seek(fh, w.at + i, FS_SET);
            if (read_header(c, fh, reading, quiet) == HEADER_GOOD) return w.at + i;
        }
    }
    return -1;
}

int64_t find_archive_behind_program(ArchiveContext &c, FileHandle fh, const char *name, int64_t size) {
    uint8_t head[head_bytes];
    fs_seek(fh, 0, FS_SET);
    long n = fs_read(fh, head, head_bytes);
    if (n < 0 || !is_program(head, n, name)) return -1;
    // From the program's end first: header-like bytes in its code are passed over.
    int64_t end = program_length(fh, head, n), from = end > last_window ? end : last_window;
    int64_t found = first_sound_header(c, fh, from, from > size - far_search ? size : from + far_search, size);
    // A program whose header claims more than its code: the rest of it too.
    if (found < 0 && from > last_window)
        found = first_sound_header(c, fh, last_window, from - last_window > far_search ? last_window + far_search : from, size);
    return found;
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
    if (n < 22 || !header_signature(h + 2, IDS_LHA_FAMILY, 2)) return false;
    int64_t length = stated_header_length(h);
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

// How far behind the end of a program's code a quick look finds the archive
// of a self-extractor: its sections are aligned to 512 or 4096 bytes.
static const int64_t near_search = 4096;

bool archive_for_any_system(ArchiveContext &c, FileHandle fh, const char *name, int64_t size, int64_t other_system) {
    ArchiveOptions reading;
    reading.any_system = true;
    QuietReport quiet;
    if (other_system >= 0) {
        fs_seek(fh, other_system, FS_SET);
        if (read_header(c, fh, reading, quiet) == HEADER_GOOD) return true;
    }
    uint8_t head[head_bytes];
    fs_seek(fh, 0, FS_SET);
    long n = fs_read(fh, head, head_bytes);
    if (n < 0 || !is_program(head, n, name)) return false;
    int64_t end = program_length(fh, head, n);
    if (end <= last_window || end >= size) return false;
    return first_sound_header(c, fh, end, end + near_search < size ? end + near_search : size, size) >= 0;
}
