// The salvage of a broken archive (/R): every sound entry, found past damage
// too, copied unchanged into a new file beside the original, which is only read.
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

// Bytes from `from` up to `to`.
struct Range {
    int64_t from, to;
};

// What one salvage keeps and loses as it goes through the file.
struct Salvage {
    ArchiveContext &c;
    FileHandle fh;
    int64_t size;
    Decoder &decoder;
    ArchiveOptions reading;  // for the header reader: an entry of any system counts
    Report &report;
    QuietReport quiet;  // the header reader's own words while the salvage tries a place: no findings
    int64_t shown_from;       // entries from here on were not shown by the walk
    std::vector<Range> kept;  // the kept entries, those that follow each other as one range
    long entries = 0, unchecked = 0;
    DosStamp newest = 0;
    Range lost = {-1, -1};  // the lost bytes not yet told
    int64_t lost_bytes = 0;
};

enum Place {
    PLACE_SOUND,    // a sound entry: its header reads, it lies inside the file, its data checks
    PLACE_DAMAGED,  // an entry whose header reads but whose data does not check
    PLACE_END,      // an end marker
    PLACE_NONE,     // none of these
};

// What begins at p; for an entry, the context's header holds its header and check its data's check.
Place look_at(Salvage &s, int64_t p, DataResult &check) {
    if (p >= s.size) return PLACE_NONE;
    fs_seek(s.fh, p, FS_SET);
    int status = static_cast<signed char>(read_header(s.c, s.fh, s.reading, s.quiet));
    if (status == 1) return PLACE_END;
    if (status != 0 || !entry_inside(s.c.header, s.size)) return PLACE_NONE;
    check = check_entry(s.fh, s.c.header, s.decoder);
    return is_damage(check.check) ? PLACE_DAMAGED : PLACE_SOUND;
}

void tell_lost(Salvage &s) {
    if (s.lost.from >= 0) s.report.salvage_lost(s.lost.from, s.lost.to);
    s.lost = {-1, -1};
}

void lose(Salvage &s, int64_t from, int64_t to) {
    if (from >= to) return;
    s.lost_bytes += to - from;
    if (from == s.lost.to) {
        s.lost.to = to;
        return;
    }
    tell_lost(s);
    s.lost = {from, to};
}

// Keeps the sound entry that the context's header holds; returns where it ends.
int64_t keep(Salvage &s, const DataResult &check) {
    const HeaderInfo &h = s.c.header;
    if (!s.kept.empty() && s.kept.back().to == h.startp)
        s.kept.back().to = h.nextp;
    else
        s.kept.push_back({h.startp, h.nextp});
    ++s.entries;
    if (check.check == DATA_NOT_CHECKED) ++s.unchecked;
    if (s.newest <= h.stamp) s.newest = h.stamp;
    if (h.startp >= s.shown_from) s.report.salvage_row(h, check);
    return h.nextp;
}

// Shows the damaged entry that the context's header holds, where the walk did not;
// returns where its header says it ends.
int64_t pass_damaged(Salvage &s, const DataResult &check) {
    if (s.c.header.startp >= s.shown_from) s.report.salvage_row(s.c.header, check);
    return s.c.header.nextp;
}

// The first position from `from` on that holds no padding (0x00, 0x1A), or
// the file's size.
int64_t skip_padding(Salvage &s, int64_t from) {
    ScanWindow w;
    bool failed;
    for (int64_t at = from; scan_window(s.c, s.fh, at, s.size, w, &failed); at = w.at + w.length)
        for (long i = 0; i < w.length; ++i)
            if (w.bytes[i] != 0x00 && w.bytes[i] != 0x1A) return w.at + i;
    return s.size;
}

// Where the next place begins behind padding that ends at `after` (the first
// other byte), from `from` on: a header's size byte, and its checksum, may be
// 0x1A, which looks like padding, so a header that reads at one of the two
// positions before `after` begins there; else at `after`.
int64_t behind_padding(Salvage &s, int64_t from, int64_t after) {
    for (int64_t q = after - 2 > from ? after - 2 : from; q < after; ++q) {
        uint8_t first;
        fs_seek(s.fh, q, FS_SET);
        if (fs_read(s.fh, &first, 1) != 1 || first != 0x1A) continue;
        fs_seek(s.fh, q, FS_SET);
        if (read_header(s.c, s.fh, s.reading, s.quiet) == 0) return q;
    }
    return after;
}

// The first place from `from` on where a sound entry begins (the context's header and
// check tell it), or the file's size. A candidate has a method id that the
// reader takes two bytes into it ("-lh?-", with /X also "-lz?-" and "-pm?-")
// and a level it reads at byte 20 (0 to 2, with /X 3); then the header reader
// checks it, and only a header that passes has its data checked.
int64_t find_sound_entry(Salvage &s, int64_t from, DataResult &check) {
    ScanWindow w;
    bool failed;
    for (int64_t at = from + 2; scan_window(s.c, s.fh, at, s.size, w, &failed); at = w.at + w.length) {
        const uint8_t *b = w.bytes;
        for (long i = 0; i < w.length; ++i) {
            const void *dash = memchr(b + i, '-', static_cast<size_t>(w.length - i));
            if (!dash) break;
            i = static_cast<const uint8_t *>(dash) - b;
            if (takes_method_id(b + i, s.reading.any_system) && b[i + 18] <= (s.reading.any_system ? 3 : 2) &&
                look_at(s, w.at + i - 2, check) == PLACE_SOUND)
                return w.at + i - 2;
        }
    }
    return s.size;  // (a read error ends the search: the rest is lost)
}

// Goes through the file from p, a place where an entry or an end marker may
// begin, keeping every sound entry and losing every byte between them.
void find_entries(Salvage &s, int64_t p) {
    DataResult check;
    while (p < s.size) {
        Place place = look_at(s, p, check);
        if (place == PLACE_SOUND) {
            p = keep(s, check);
            continue;
        }
        if (place == PLACE_END) {  // padding behind it up to the file's end is no loss
            int64_t after = skip_padding(s, p + 1);
            if (after < s.size) {
                after = behind_padding(s, p + 1, after);
                lose(s, p + 1, after);
            }
            p = after;
            continue;
        }
        if (place == PLACE_DAMAGED) {
            // Its header reads, so the next entry most likely begins where it
            // says, unless the damage hit its sizes: trusted when an entry
            // follows there, or the archive's end and nothing but padding.
            int64_t next = pass_damaged(s, check);
            Place behind;
            while ((behind = look_at(s, next, check)) == PLACE_DAMAGED) next = pass_damaged(s, check);
            if (behind == PLACE_SOUND || (behind == PLACE_END && skip_padding(s, next + 1) == s.size)) {
                lose(s, p, next);
                p = behind == PLACE_SOUND ? keep(s, check) : next;
                continue;
            }
        }
        int64_t q = find_sound_entry(s, p + 1, check);
        lose(s, p, q);
        p = q < s.size ? keep(s, check) : q;
    }
}

// Copies the kept entries and an end marker into a new file put in place as
// `name`, with the time `stamp` says, unless the original changed meanwhile.
SalvageResult write_salvaged(Salvage &s, const std::string &name, StampAction stamp, std::string &error) {
    FileHandle out = fs_create_temporary(name.c_str());
    if (out < 0) {
        error = fs_error_text();
        return SALVAGE_FAILED;
    }
    static const long block = 65536;
    std::vector<uint8_t> bytes(block);
    bool written = true;
    for (size_t i = 0; written && i < s.kept.size(); ++i) {
        fs_seek(s.fh, s.kept[i].from, FS_SET);
        for (int64_t left = s.kept[i].to - s.kept[i].from; written && left > 0;) {
            long n = fs_read(s.fh, bytes.data(), left < block ? static_cast<long>(left) : block);
            if (n <= 0) {
                error = unreadable_text;
                written = false;
            } else if (fs_write(out, bytes.data(), n) != 0) {
                error = fs_error_text();
                written = false;
            }
            left -= n;
        }
    }
    static const uint8_t end_marker = 0;
    if (written && (fs_write(out, &end_marker, 1) != 0 || fs_flush(out) != 0 ||
                    (stamp == STAMP_SET && fs_set_mtime(out, local_to_unix(s.newest)) != 0))) {
        error = fs_error_text();
        written = false;
    }
    if (!written) {
        fs_remove_temporary(out);
        return SALVAGE_FAILED;
    }
    // What was checked must be what was copied.
    if (!fs_unchanged(s.fh)) {
        fs_remove_temporary(out);
        return SALVAGE_CHANGED;
    }
    switch (fs_keep_temporary(out)) {
    case MOVE_DONE: return SALVAGE_SAVED;
    case MOVE_EXISTS: return SALVAGE_EXISTS;
    default: error = fs_error_text(); return SALVAGE_FAILED;
    }
}

}  // namespace

std::string salvage_name(const char *arg) {
    size_t length = strlen(arg), base = 0;
    for (size_t i = 0; i < length; ++i)
        if (fs_is_separator(arg[i])) base = i + 1;
    size_t dot = length;  // the last '.' of the name, unless it is its first character
    for (size_t i = length; i > base + 1; --i) {
        if (arg[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    return std::string(arg, dot) + ".salvaged.lzh";
}

void salvage_archive(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, const WalkSoFar &walk,
                     Decoder &decoder, const ArchiveOptions &options, Report &report) {
    Salvage s = {c, fh, size, decoder, options, report, QuietReport(), walk.stopped, {}};
    s.reading.any_attribute = true;  // soundness is the checksum's and the data's to tell
    if (walk.kept) s.kept.push_back({walk.start, walk.clean_end});
    s.entries = walk.kept;
    s.unchecked = walk.unchecked;
    s.newest = walk.newest;
    find_entries(s, walk.clean_end);
    tell_lost(s);

    std::string name = salvage_name(arg), error;
    SalvageSummary summary;
    summary.entries = s.entries;
    summary.unchecked = s.unchecked;
    summary.lost_bytes = s.lost_bytes;
    if (s.entries) {
        // Whether the name is taken, and the new file given it, as after
        // every file before this one (cli/jobs.cc).
        if (c.before_naming) c.before_naming(c.naming_data);
        summary.file = name.c_str();
        summary.stamp = stamp_rule(s.newest, options);
        summary.result = fs_name_taken(name.c_str()) ? SALVAGE_EXISTS
                         : options.dry_run           ? SALVAGE_SAVED
                                                     : write_salvaged(s, name, summary.stamp, error);
        if (summary.result == SALVAGE_FAILED) summary.error = error.c_str();
    }
    report.salvage_end(summary);
}
