// process_archive: open and locate, walk the headers to the end marker, then
// decide on the dust behind the archive.
#include <string.h>

#include "archive/archive.h"

static const int64_t big_dust = 1024;      // kept unless /I
static const int64_t slow_dust = 1 << 20;  // looking through more takes a while

bool scan_window(ArchiveContext &c, FileHandle fh, int64_t from, int64_t size, ScanWindow &w, bool *failed) {
    *failed = false;
    if (size - from > SCAN_WINDOW) from = fs_next_data(fh, from);
    if (from >= size) return false;
    long want = size - from < SCAN_WINDOW + SCAN_LOOKAHEAD ? static_cast<long>(size - from)
                                                                : SCAN_WINDOW + SCAN_LOOKAHEAD;
    fs_seek(fh, from, FS_SET);
    long n = fs_read(fh, c.scan_buffer, want);
    if (n <= 0) {
        *failed = n < 0;
        return false;
    }
    memset(c.scan_buffer + n, 0, SCAN_LOOKAHEAD);  // what the tests may read beyond the bytes read
    w.at = from;
    w.length = n < SCAN_WINDOW ? n : SCAN_WINDOW;
    w.bytes = c.scan_buffer;
    return true;
}

// True when a header of any archiver in the LHa family can start two bytes
// before p: "-lh?-", "-lz?-" or "-pm?-", any attribute, a level below 7.
static bool holds_any_header(const uint8_t *p) {
    return p[0] == '-' && ((p[1] == 'l' && (p[2] == 'h' || p[2] == 'z')) || (p[1] == 'p' && p[2] == 'm')) &&
           p[4] == '-' && p[18] < 7;
}

static bool begins(const uint8_t *p, const char *signature, size_t length) { return memcmp(p, signature, length) == 0; }

// True when another kind of archive or compressed data begins at p, at
// `offset` from the start of the tail. Each signature is long or checked
// enough that text, padding and the odd byte pattern in dust never match it.
static bool holds_other_archive(const uint8_t *p, int64_t offset) {
    switch (p[0]) {
    case 'P':  // ZIP: a local header, the central directory, its end record
        return p[1] == 'K' && ((p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2) || (p[2] == 5 && p[3] == 6));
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
    case 0x1F:  // gzip: deflate, no reserved flag, a known compression level and system
        return p[1] == 0x8B && p[2] == 8 && (p[3] & 0xE0) == 0 && (p[8] == 0 || p[8] == 2 || p[8] == 4) &&
               (p[9] <= 13 || p[9] == 255);
    case 'B':  // bzip2: a block size, then a block or the end of the stream
        return begins(p, "BZh", 3) && p[3] >= '1' && p[3] <= '9' &&
               (begins(p + 4, "1AY&SY", 6) || begins(p + 4, "\x17\x72\x45\x38\x50\x90", 6));
    case 0xFD:
        return begins(p, "\xfd" "7zXZ\0", 6);
    case 0x28:  // zstd, its frame header's reserved bit clear
        return begins(p, "\x28\xb5\x2f\xfd", 4) && (p[4] & 0x08) == 0;
    case 'u':  // a tar header, 257 bytes before its magic and version (POSIX or GNU)
        return offset >= 257 && (begins(p, "ustar\0" "00", 8) || begins(p, "ustar  \0", 8));
    default:
        return false;
    }
}

static bool is_padding(uint8_t byte) { return byte == 0x00 || byte == 0x1A; }

enum TailContents { TAIL_PADDING, TAIL_OTHER, TAIL_HEADER, TAIL_OTHER_ARCHIVE, TAIL_UNREADABLE };

// What the bytes from `from` to the end of the file hold; the first header or
// signature found tells. A header there is a second archive, entries that the
// walk missed, or the rest of a header whose first byte was taken for the end
// marker. Holes hold zeros only and are passed over.
static TailContents look_through_tail(ArchiveContext &c, FileHandle fh, int64_t from, int64_t size) {
    TailContents contents = TAIL_PADDING;
    ScanWindow w;
    bool failed;
    for (int64_t at = from; scan_window(c, fh, at, size, w, &failed); at = w.at + w.length) {
        for (long i = 0; i < w.length; ++i) {
            if (holds_any_header(w.bytes + i)) return TAIL_HEADER;
            if (holds_other_archive(w.bytes + i, w.at - from + i)) return TAIL_OTHER_ARCHIVE;
            if (!is_padding(w.bytes[i])) contents = TAIL_OTHER;
        }
    }
    return failed ? TAIL_UNREADABLE : contents;
}

// The decoders' memory, made when the first entry's data is checked.
static Decoder *decoder_for_checks(ArchiveContext &c) {
    if (!c.decoder) c.decoder = decoder_new();
    return c.decoder;
}

/// What of the last good header the cut's own check needs once the walk has
/// read on (HeaderInfo then holds the end marker).
struct LastEntry {
    bool present = false;
    bool checked = false;  // with /V: check holds its result
    HeaderInfo header;
    DataResult check;
};

// True when the last entry's data speaks against the end the walk found: a
// cut is final, and a size damaged by one bit puts the "end marker" inside
// that entry's data. Directories, empty entries and methods that are not
// decoded leave the cut as it is.
static bool last_entry_fails(ArchiveContext &c, FileHandle fh, LastEntry &last, Report &report) {
    if (!last.present || last.header.org_size == 0) return false;
    if (!last.checked) {
        if (last.header.arc_size > slow_dust || last.header.org_size > slow_dust) report.slow_step();
        Decoder *decoder = decoder_for_checks(c);
        if (!decoder) return true;  // no memory to check with: nothing is cut
        last.check = check_entry(fh, last.header, *decoder);
        last.checked = true;
    }
    return is_damage(last.check.check);
}

// The dust decision. start: where the archive begins in the file. With /R
// dust of any size is looked through: a tail that holds headers is salvaged.
static DustAction decide_on_dust(ArchiveContext &c, FileHandle fh, int64_t start, int64_t size, int64_t end,
                                 LastEntry &last, bool read_only, const ArchiveOptions &options, Report &report) {
    int64_t dust = size - end;
    bool kept_large = dust >= big_dust && !options.erase;
    if (kept_large && !options.salvage) return DUST_KEPT_LARGE;
    if (dust == 0) return DUST_NONE;
    if (dust > slow_dust) report.slow_step();
    TailContents tail = look_through_tail(c, fh, end, size);
    if (tail == TAIL_HEADER) return DUST_KEPT_ARCHIVE;
    if (kept_large) return DUST_KEPT_LARGE;
    if (tail == TAIL_UNREADABLE) return DUST_CUT_FAILED;
    if (tail == TAIL_OTHER_ARCHIVE) return DUST_KEPT_OTHER_ARCHIVE;
    // Inside another file (a program, a ZIP, a MacBinary file) the bytes
    // behind the archive may be that file's own: only padding is cut there.
    if (start != 0 && tail != TAIL_PADDING) return DUST_KEPT_PROGRAM;
    if (last_entry_fails(c, fh, last, report)) return DUST_KEPT_CRC;
    if (!options.dry_run && !read_only && fs_truncate(fh, end) != 0) return DUST_CUT_FAILED;
    return DUST_CUT;
}

// Opens the file for reading and writing (for reading alone with /N). A check
// of read-only media (/N /V) and a salvage (/R), which never change a
// read-only file, read one all the same (*read_only tells); a salvage keeps
// the access time of what it reads where the system lets it.
static FileHandle open_archive(const char *arg, const ArchiveOptions &options, bool *read_only) {
    bool keep_atime = options.salvage;
    FileHandle fh = fs_open(arg, !options.dry_run, options.dry_run && options.verify ? read_only : nullptr, keep_atime);
    if (fh < 0 && options.salvage && !options.dry_run) {
        fh = fs_open(arg, false, read_only, keep_atime);
        if (fh >= 0 && !*read_only) {  // refused for writing for another reason: as without /R
            fs_close(fh);
            fh = -1;
        }
    }
    return fh;
}

// With /R, where the walk did not end well: the salvage, and the original is
// left as it is (not cut, stamped or moved). An archive inside another kind
// of file (a tar, a disk image) is not salvaged: the entries behind it there
// may be those of other archives, and the file's bytes are its own.
static int salvage_and_close(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, const WalkSoFar &walk,
                             bool in_place, const ArchiveOptions &options, Report &report) {
    Decoder *decoder = options.salvage && in_place ? decoder_for_checks(c) : nullptr;
    if (decoder) salvage_archive(c, fh, arg, size, walk, *decoder, options, report);
    if (options.salvage && in_place && !decoder) report.no_memory();
    if (options.salvage && !in_place) {
        SalvageSummary summary;
        summary.result = SALVAGE_IN_CONTAINER;
        report.salvage_end(summary);
    }
    fs_close(fh);
    return -1;
}

static int walk_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                        Report &report, FileFacts *facts);

int process_archive(ArchiveContext &c, const char *arg, const ArchiveOptions &options, Report &report,
                    FileFacts *facts) {
    *facts = FileFacts();
    report.file_begin(arg);
    FileHandle fh = open_archive(arg, options, &facts->read_only);
    if (fh < 0) {
        facts->read_only = false;
        report.cannot_open();
        return -1;
    }
    return walk_archive(c, fh, arg, options, report, facts);
}

int process_open_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                         Report &report, FileFacts *facts) {
    *facts = FileFacts();
    report.file_begin(arg);
    return walk_archive(c, fh, arg, options, report, facts);
}

// All of process_archive from the open on; closes the file.
static int walk_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                        Report &report, FileFacts *facts) {
    facts->id = fs_file_id(fh);
    int64_t size = fs_seek(fh, 0, FS_END);
    int64_t start = find_archive_start(c, fh, options.any_system);
    if (start < 0 && options.any_system) start = find_archive_behind_program(c, fh, arg, size);
    if (start < 0) {
        fs_close(fh);
        report.no_archive();
        return 0;
    }
    bool in_place = archive_in_place(fh, arg, start);
    fs_seek(fh, start, FS_SET);
    report.archive_found(start);

    Decoder *decoder = options.verify ? decoder_for_checks(c) : nullptr;
    if (options.verify && !decoder) {
        report.no_memory();
        fs_close(fh);
        return -1;
    }
    // An archive that begins its file is read whatever the attribute bytes of
    // its headers; inside another file that byte tells a header from code.
    ArchiveOptions reading = options;
    reading.any_attribute = start == 0;
    LastEntry last;
    // The sound entries from the start on, for a salvage: each header good,
    // its data checked sound (with /V) and inside the file.
    WalkSoFar walk;
    walk.start = walk.clean_end = start;
    bool clean = true;
    int status;
    for (;;) {
        status = static_cast<signed char>(read_header(c, fh, reading, report));
        if (status == 1 || status == 2) break;
        if (status == 0) {
            last.present = true;
            last.header = c.header;
            last.checked = decoder != nullptr;
            if (decoder) {
                last.check = check_entry(fh, c.header, *decoder);
                if (is_damage(last.check.check)) ++facts->damaged;
                report.data_checked(c.header, last.check);
            }
            clean = clean && entry_inside(c.header, size) && !(decoder && is_damage(last.check.check));
            if (clean) {
                walk.clean_end = c.header.nextp;
                ++walk.kept;
                if (decoder && last.check.check == DATA_NOT_CHECKED) ++walk.unchecked;
                if (walk.newest <= c.header.stamp) walk.newest = c.header.stamp;
            }
        }
        report.header(status, c.header);
        if (status == -128) {
            fs_close(fh);
            return -1;
        }
        if (status != 0) {
            report.broken(status);
            walk.stopped = c.header.startp;
            return salvage_and_close(c, fh, arg, size, walk, in_place, options, report);
        }
        ++facts->entries;
        if (facts->newest <= c.header.stamp) facts->newest = c.header.stamp;
    }
    int64_t end = fs_seek(fh, 0, FS_CUR);
    report.walk_end(end, status == 1);
    walk.stopped = end;
    if (size < end) {
        report.beyond_end();
        walk.stopped = last.header.startp + 1;  // entries found inside the one cut short were not shown
        return salvage_and_close(c, fh, arg, size, walk, in_place, options, report);
    }
    // Damaged data: its dust may be data of an entry whose size is wrong, and
    // its time may be wrong too. Nothing is changed.
    if (facts->damaged) {
        report.data_damaged(facts->damaged);
        return salvage_and_close(c, fh, arg, size, walk, in_place, options, report);
    }
    if (!in_place) {  // inside a tar, an image, a mail: its bytes are that file's own
        report.dust(DUST_IN_CONTAINER, size, end);
        fs_close(fh);
        return -1;
    }
    // Without an end marker the file may have lost entries (a download cut
    // at an entry's end): nothing to cut, but the user must look. Every entry
    // is sound, though: there is nothing to salvage.
    DustAction dust = status == 2 ? DUST_NO_END_MARKER
                                  : decide_on_dust(c, fh, start, size, end, last, facts->read_only, options, report);
    report.dust(dust, size, end);
    // A tail that holds headers: the entries there are salvaged with the archive's.
    if (dust == DUST_KEPT_ARCHIVE && options.salvage) return salvage_and_close(c, fh, arg, size, walk, in_place, options, report);
    int result = dust == DUST_NONE ? 0 : dust == DUST_CUT ? 1 : -1;
    return adjust_time_stamp(fh, facts->newest, result, dust == DUST_CUT, facts->read_only, options, report);
}
