// process_archive: open and locate, walk the headers to the end marker, then
// decide on the dust behind the archive.
#include <string.h>

#include "archive/archive.h"

static const int64_t big_dust = 1024;      // kept unless /I
static const int64_t slow_dust = 1 << 20;  // looking through more takes a while

// True when a header of any archiver in the LHa family can start two bytes
// before p: "-lh?-", "-lz?-" or "-pm?-", any attribute, a level below 7.
static bool holds_any_header(const uint8_t *p) { return header_signature(p, IDS_LHA_FAMILY, 6); }

enum TailContents { TAIL_PADDING, TAIL_OTHER, TAIL_HEADER, TAIL_OTHER_ARCHIVE, TAIL_UNREADABLE };

// True when a header of the LHa family begins before `end`, from `from` on,
// and reaches past it: the end marker the walk found may be a zero byte
// inside it (the entry before it stated too large a size).
static bool header_across(ArchiveContext &c, FileHandle fh, int64_t from, int64_t end, int64_t size) {
    ScanWindow w;
    bool failed;
    for (int64_t at = from; at < end && scan_window(c.scan, fh, at, size, w, &failed); at = w.at + w.length)
        for (long i = 0; i < w.length && w.at + i < end; ++i)
            if (holds_any_header(w.bytes + i + 2) && w.at + i + stated_header_length(w.bytes + i) > end) return true;
    return false;
}

// What the bytes from `from` to the end of the file hold; the first header or
// signature found tells. A header there is a second archive, entries that the
// walk missed, or the rest of a header whose first byte was taken for the end
// marker. Holes hold zeros only and are passed over. data: where the last
// entry's data begins (-1: none), from where a header that begins before
// `from` and reaches past it is looked for too.
static TailContents look_through_tail(ArchiveContext &c, FileHandle fh, int64_t data, int64_t from, int64_t size) {
    if (data >= 0) {
        int64_t back = from - LEVEL2_BYTES > data ? from - LEVEL2_BYTES : data;
        if (header_across(c, fh, back, from, size)) return TAIL_HEADER;
    }
    TailContents contents = TAIL_PADDING;
    ScanWindow w;
    bool failed;
    for (int64_t at = from; scan_window(c.scan, fh, at, size, w, &failed); at = w.at + w.length) {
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

// What the last entry's data says of the end the walk found: a cut is
// final, and a size damaged by one bit puts the "end marker" inside that
// entry's data (DUST_KEPT_CRC), or behind the data's real end, inside the
// next header (DUST_KEPT_SIZE: the stream ended before its compressed size
// was used up, or an empty entry states compressed bytes). DUST_CUT: nothing
// speaks against it. Methods that are not decoded leave the cut as it is.
static DustAction last_entry_check(ArchiveContext &c, FileHandle fh, LastEntry &last, Report &report) {
    if (!last.present) return DUST_CUT;
    if (!last.checked && last.header.org_size != 0) {
        if (last.header.arc_size > slow_dust || last.header.org_size > slow_dust) report.slow_step();
        Decoder *decoder = decoder_for_checks(c);
        if (!decoder) return DUST_KEPT_CRC;  // no memory to check with: nothing is cut
        last.check = check_entry(fh, last.header, *decoder);
        last.checked = true;
    }
    if (is_damage(last.check.check)) return DUST_KEPT_CRC;
    if (size_unexplained(last.header, last.check)) return DUST_KEPT_SIZE;
    return DUST_CUT;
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
    TailContents tail = look_through_tail(c, fh, last.present ? last.header.datap : -1, end, size);
    if (tail == TAIL_HEADER) return DUST_KEPT_ARCHIVE;
    if (kept_large) return DUST_KEPT_LARGE;
    if (tail == TAIL_UNREADABLE) return DUST_CUT_FAILED;
    if (tail == TAIL_OTHER_ARCHIVE) return DUST_KEPT_OTHER_ARCHIVE;
    // Inside another file (a program, a ZIP, a MacBinary file) the bytes
    // behind the archive may be that file's own: only padding is cut there.
    if (start != 0 && tail != TAIL_PADDING) return DUST_KEPT_PROGRAM;
    DustAction data = last_entry_check(c, fh, last, report);
    if (data != DUST_CUT) return data;
    if (!options.dry_run && !read_only && fs_truncate(fh, end) != 0) return DUST_CUT_FAILED;
    return DUST_CUT;
}

// Opens the file for reading and writing (for reading alone with /N). A check
// of read-only media (/N /V) and a salvage (/R), which never change a
// read-only file, read one all the same (facts->read_only tells); a salvage
// keeps the access time of what it reads where the system lets it. A file
// that is not opened: facts tell why.
static FileHandle open_archive(const char *arg, const ArchiveOptions &options, FileFacts *facts) {
    bool keep_atime = options.salvage;
    bool *read_only = &facts->read_only;
    FileHandle fh = fs_open(arg, !options.dry_run, options.dry_run && options.verify ? read_only : nullptr, keep_atime);
    if (fh < 0) {
        facts->refusal = fs_open_refusal();
        if (facts->refusal == REFUSED_OTHER) facts->refusal_words = fs_error_text();
    }
    if (fh < 0 && options.salvage && !options.dry_run) {
        fh = fs_open(arg, false, read_only, keep_atime);
        if (fh >= 0 && !*read_only) {  // refused for writing for another reason: as without /R
            fs_close(fh);
            fh = -1;
        }
    }
    if (fh >= 0) {
        facts->refusal = REFUSED_NOTHING;
        facts->refusal_words.clear();
    }
    return fh;
}

// With /R, where the walk did not end well: the salvage, and the original is
// left as it is (not cut, stamped or moved). An archive inside another kind
// of file (a tar, a disk image) is not salvaged: the entries behind it there
// may be those of other archives, and the file's bytes are its own.
static int salvage_if_asked(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, WalkSoFar &walk,
                            bool in_place, const ArchiveOptions &options, Report &report, FileFacts *facts) {
    Decoder *decoder = options.salvage && in_place ? decoder_for_checks(c) : nullptr;
    facts->salvage_told = options.salvage && (decoder || !in_place);
    if (decoder) facts->salvage = salvage_archive(c, fh, arg, size, walk, *decoder, options, report);
    if (options.salvage && in_place && !decoder) {
        report.no_memory();
        facts->no_memory = true;
    }
    if (options.salvage && !in_place) {
        SalvageSummary summary;
        summary.result = facts->salvage = SALVAGE_IN_CONTAINER;
        report.salvage_end(summary);
    }
    return -1;
}

// An archive whose first bytes are damaged: its first header, at the file's
// start, is broken (whatever the reader makes of its bytes, a header that
// reads or an end marker there would be no sound start), and a salvage
// searches from there. Nothing of the file is changed.
static int broken_start(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, const ArchiveOptions &options,
                        Report &report, FileFacts *facts) {
    report.archive_found(0);
    fs_seek(fh, 0, FS_SET);
    HeaderStatus status = read_header(c, fh, options, report);
    if (status >= HEADER_GOOD) status = HEADER_METHOD;
    report.header(status, c.header);
    if (status != HEADER_LEVEL) report.broken(status);
    facts->fault = status;
    WalkSoFar walk;  // nothing sound from the start on
    return salvage_if_asked(c, fh, arg, size, walk, true, options, report, facts);
}

static int walk_and_close(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                          Report &report, FileFacts *facts);

// The level byte of the header at `start`, or -1.
static int level_at(FileHandle fh, int64_t start) {
    uint8_t level;
    return fs_seek(fh, start + 20, FS_SET) == start + 20 && fs_read(fh, &level, 1) == 1 ? level : -1;
}

int process_archive(ArchiveContext &c, const char *arg, const ArchiveOptions &options, Report &report,
                    FileFacts *facts) {
    *facts = FileFacts();
    report.file_begin(arg);
    FileHandle fh = open_archive(arg, options, facts);
    if (fh < 0) {
        facts->read_only = false;
        report.cannot_open();
        return -1;
    }
    return walk_and_close(c, fh, arg, options, report, facts);
}

int process_open_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                         Report &report, FileFacts *facts) {
    *facts = FileFacts();
    report.file_begin(arg);
    return walk_and_close(c, fh, arg, options, report, facts);
}

// All of process_archive from the open on; leaves the file open.
static int walk_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                        Report &report, FileFacts *facts) {
    if (c.on_reads) fs_note_reads(fh, c.on_reads, c.reads_data);
    facts->id = fs_file_id(fh);
    int64_t size = fs_seek(fh, 0, FS_END);
    int64_t other_system;
    int64_t start = find_archive_start(c, fh, options.any_system, &other_system);
    if (start < 0 && options.any_system) start = find_archive_behind_program(c, fh, arg, size);
    if (start < 0) {
        facts->only_any_system = !options.any_system && archive_for_any_system(c, fh, arg, size, other_system);
        report.no_archive();
        return 0;
    }
    facts->archive = true;
    bool in_place = archive_in_place(fh, arg, start);
    if (!in_place && damaged_start(fh, arg, start)) return broken_start(c, fh, arg, size, options, report, facts);
    fs_seek(fh, start, FS_SET);
    report.archive_found(start);

    Decoder *decoder = options.verify ? decoder_for_checks(c) : nullptr;
    if (options.verify && !decoder) {
        report.no_memory();
        facts->no_memory = true;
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
    HeaderStatus status;
    for (;;) {
        status = read_header(c, fh, reading, report);
        if (status == HEADER_END || status == HEADER_NOTHING) break;
        if (status == HEADER_GOOD) {
            last.present = true;
            last.header = c.header;
            last.checked = decoder != nullptr;
            last.check = DataResult();
            if (decoder) {
                // With /R the results are kept for the salvage, which would
                // otherwise decode the entries from the first damaged one on again.
                last.check = options.salvage ? check_entry_once(walk.checks, fh, c.header, *decoder)
                                             : check_entry(fh, c.header, *decoder);
                if (is_damage(last.check.check)) ++facts->damaged;
                report.data_checked(c.header, last.check);
            }
            // An entry whose data ends before its compressed size (by as
            // little as an encoder leaves, too) is not followed blindly: the
            // salvage looks behind its data's end as well.
            clean = clean && entry_inside(c.header, size) && !unproven_entry(c.header) &&
                    !(decoder && (is_damage(last.check.check) || size_unexplained(c.header, last.check) ||
                                  unused_bytes(c.header, last.check) > 0));
            if (clean) {  // the salvage begins behind it: its check is not needed again
                walk.checks.kept.clear();
                walk.checks.details.clear();
                walk.clean_end = c.header.nextp;
                ++walk.kept;
                if (decoder && last.check.check == DATA_NOT_CHECKED) ++walk.unchecked;
                if (walk.newest <= c.header.stamp) walk.newest = c.header.stamp;
            }
        }
        report.header(status, c.header);
        // A level that no reader takes ends the walk; past the first header,
        // where it cannot be another archiver's newer level, it is damage,
        // which a salvage searches past.
        if (status != HEADER_GOOD) facts->fault = status;
        // Level 3, which /X reads (a level beyond it no one writes).
        if (status == HEADER_LEVEL && !options.any_system) facts->only_any_system = level_at(fh, c.header.startp) == 3;
        if (status == HEADER_LEVEL && !(options.salvage && c.header.startp > start)) return -1;
        if (status != HEADER_GOOD) {
            if (status != HEADER_LEVEL) report.broken(status);
            walk.stopped = c.header.startp;
            return salvage_if_asked(c, fh, arg, size, walk, in_place, options, report, facts);
        }
        ++facts->entries;
        if (facts->newest <= c.header.stamp) facts->newest = c.header.stamp;
    }
    int64_t end = fs_seek(fh, 0, FS_CUR);
    report.walk_end(end, status == HEADER_END);
    walk.stopped = end;
    if (size < end) {
        report.beyond_end();
        facts->beyond_end = true;
        walk.stopped = last.header.startp + 1;  // entries found inside the one cut short were not shown
        return salvage_if_asked(c, fh, arg, size, walk, in_place, options, report, facts);
    }
    // Damaged data: its dust may be data of an entry whose size is wrong, and
    // its time may be wrong too. Nothing is changed.
    if (facts->damaged) {
        report.data_damaged(facts->damaged);
        return salvage_if_asked(c, fh, arg, size, walk, in_place, options, report, facts);
    }
    facts->dust_told = true;
    if (!in_place) {  // inside a tar, an image, a mail: its bytes are that file's own
        report.dust(facts->dust = DUST_IN_CONTAINER, size, end);
        return -1;
    }
    // Without an end marker the file may have lost entries (a download cut
    // at an entry's end): nothing to cut, but the user must look. Every entry
    // is sound, though: there is nothing to salvage.
    DustAction dust = status == HEADER_NOTHING ? DUST_NO_END_MARKER
                                  : decide_on_dust(c, fh, start, size, end, last, facts->read_only, options, report);
    report.dust(facts->dust = dust, size, end);
    // A tail that holds headers: the entries there are salvaged with the archive's.
    if (dust == DUST_KEPT_ARCHIVE && options.salvage)
        return salvage_if_asked(c, fh, arg, size, walk, in_place, options, report, facts);
    int result = dust == DUST_NONE ? 0 : dust == DUST_CUT ? 1 : -1;
    facts->stamp_told = true;
    return adjust_time_stamp(fh, facts->newest, result, dust == DUST_CUT, facts->read_only, options, report,
                             &facts->stamp);
}

// The walk, and the one place where a file that process_archive works on is closed.
static int walk_and_close(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                          Report &report, FileFacts *facts) {
    int result = walk_archive(c, fh, arg, options, report, facts);
    fs_close(fh);
    return result;
}
