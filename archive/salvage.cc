// The salvage of a broken archive (/R): every sound entry, found past damage
// too, copied into a new file beside the original, which is only read. An
// entry is copied as it is, or with the fields of its header mended that its
// own data proves wrong.
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/crc16.h"

namespace {

// Bytes from `from` up to `to`.
struct Range {
    int64_t from, to;
};

// A piece of the copy: the file's bytes from `from` up to `to`, where
// `header`, unless empty, stands in place of as many of the first of them
// (a mended header, of the same length as the one in the file).
struct Piece {
    int64_t from, to;
    std::string header;
};

// A damaged entry whose header reads, named if its bytes are lost.
struct Named {
    HeaderInfo header;
    std::string name;
};

// A place whose header lies inside the data that this many places already
// tried read, each found damaged, is not tried: crafted files of headers
// whose data each claim the rest of the file would otherwise have every
// byte decoded once for every header before it. No archiver nests entries
// so deep; a sound entry there is one inside a stored archive inside a
// stored archive inside damaged data.
const int most_tries_over_a_byte = 3;

// What one salvage keeps and loses as it goes through the file.
struct Salvage {
    ArchiveContext &c;
    FileHandle fh;
    int64_t size;
    Decoder &decoder;
    EntryChecks &checks;  // the checks of entries made before, the walk's too, by position
    ArchiveOptions reading;  // for the header reader: an entry of any system counts, any checksum is read
    Report &report;
    QuietReport quiet;  // the header reader's own words while the salvage tries a place: no findings
    int64_t shown_from;      // entries from here on were not shown by the walk
    std::vector<Piece> kept;  // the kept entries; those that follow each other unmended as one piece
    long entries = 0, unchecked = 0, mended = 0;
    DosStamp newest = 0;
    Range lost = {-1, -1};  // the lost bytes not yet told
    int64_t lost_bytes = 0;
    std::vector<Range> tried{};        // the data read by the checks of places found damaged
    std::map<int64_t, Named> damaged{};  // damaged entries by position, not yet lost or passed
};

enum Place {
    PLACE_SOUND,    // a sound entry: its header reads, it lies inside the file, its data checks
    PLACE_DAMAGED,  // an entry whose header reads but whose data does not check
    PLACE_END,      // an end marker
    PLACE_NONE,     // none of these
};

// True when the data of a stored entry whose compressed size is larger than
// its original size begins with the bytes its CRC tells.
bool stored_long_proven(const HeaderInfo &h, const DataResult &check) {
    return check.check == DATA_LONG && h.org_size > 0 && check.crc == h.crc;
}

int64_t extended_header(const std::string &b, int level, unsigned type, unsigned least);

// The CRC-16 of a header's bytes b with its own CRC field at `at` taken as 0.
uint16_t header_crc(std::string b, size_t at) {
    b[at] = b[at + 1] = 0;
    return crc16(0, reinterpret_cast<const uint8_t *>(b.data()), b.size());
}

// True when the fields of a header whose checksum (or CRC) fails, which its
// data cannot prove, read as an archiver writes them, so that every peer
// reads the mended copy: the name (and a level-2 header's directory names,
// 0xFF between them, and one in UTF-16) is printable ASCII, the attribute is the DOS archive
// bit, a level-0/1 name's length fits the header, extended headers of a
// fixed size have it, one common header holds the CRC; and a level-1 header
// with a CRC of its own matches it once its checksum is mended (the damage
// lay in the checksum alone).
bool fields_read(Salvage &s, const HeaderInfo &h) {
    std::string b(static_cast<size_t>(h.datap - h.startp), '\0');
    fs_seek(s.fh, h.startp, FS_SET);
    if (b.size() < 24 || fs_read(s.fh, &b[0], static_cast<long>(b.size())) != static_cast<long>(b.size())) return false;
    const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
    // Printable ASCII: a name beyond it (code page 932, UTF-8, another
    // system's) cannot be told from one with a flipped high bit, and the
    // peers read each by a guess of its own.
    auto name_reads = [](const uint8_t *name, int n) {
        for (int i = 0; i < n; ++i)
            if (name[i] < 0x20 || name[i] >= 0x7F) return false;
        return true;
    };
    if (h.name_len <= 0 || !name_reads(reinterpret_cast<const uint8_t *>(h.name), h.name_len) || u[19] != 0x20)
        return false;
    if (h.level < 2) {
        // The name's length fits the header as writers lay it out: the CRC
        // behind it (level 0, where a Unix extension may follow it, "U"
        // first), then the system and the first extended header's size (level 1).
        size_t laid = 22 + static_cast<size_t>(h.name_len) + 2 + (h.level == 1 ? 3 : 0), size = u[0] + 2u;
        if (size != laid && !(h.level == 0 && size > laid && u[laid] == 'U')) return false;
    }
    if (h.level == 0) return true;
    // Extended headers each of its size, where its type has one.
    static const unsigned fixed[][2] = {{0x40, 5}, {0x41, 27}, {0x42, 19}, {0x50, 5}, {0x51, 7}, {0x54, 7}};
    int common_headers = 0;
    for (size_t at = h.level == 2 ? 24 : u[0]; at + 2 <= b.size();) {
        unsigned size = get_le16(u + at);
        if (size == 0) {
            if (h.level == 2 && at + 2 != b.size()) return false;  // the chain ends where the header does
            break;
        }
        if (size < 3 || at + size > b.size()) return false;
        unsigned type = u[at + 2];
        for (const auto &f : fixed)
            if (type == f[0] && size != f[1]) return false;
        // One common header, holding the CRC and at most a byte behind it
        // (UNLHA32, LHMelt): of two, a peer may check the other.
        if (type == 0x00 && (size > 6 || ++common_headers > 1)) return false;
        if (type == 0x02 || type == 0x52 || type == 0x53) {  // directories (0xFF between them), group, user
            std::string text = b.substr(at + 3, size - 3);
            for (char &c : text)
                if (static_cast<uint8_t>(c) == 0xFF) c = '/';
            if (!name_reads(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()))) return false;
        }
        if (type == 0x44 || type == 0x45) {  // the name or the directories in UTF-16 (0xFFFF between them)
            if ((size - 3) % 2 != 0) return false;
            for (size_t i = at + 3; i < at + size; i += 2) {
                unsigned unit = get_le16(u + i);
                if (!(unit >= 0x20 && unit < 0x7F) && !(type == 0x45 && unit == 0xFFFF)) return false;
            }
        }
        at += size;
    }
    if (h.level == 2) return true;
    // A level-1 header with a CRC of its own: the damage lay in the checksum alone.
    int64_t common = extended_header(b, 1, 0x00, 3 + 2);
    if (common < 0) return true;
    b[1] = static_cast<char>(header_checksum(u));
    return header_crc(b, static_cast<size_t>(common + 3)) == get_le16(u + common + 3);
}

bool covered(const Salvage &s, int64_t p) {
    int over = 0;
    for (const Range &r : s.tried)
        if (r.from <= p && p < r.to) ++over;
    return over >= most_tries_over_a_byte;
}

// What begins at p; for an entry, the context's header holds its header and
// check its data's check. A header whose checksum (or CRC) fails is an entry
// only where its data proves its fields: it decodes to the original size
// with the CRC the header holds, which an empty entry cannot show.
Place look_at(Salvage &s, int64_t p, DataResult &check) {
    if (p >= s.size || covered(s, p)) return PLACE_NONE;
    fs_seek(s.fh, p, FS_SET);
    HeaderStatus status = read_header(s.c, s.fh, s.reading, s.quiet);
    if (status == HEADER_END) return PLACE_END;
    const HeaderInfo &h = s.c.header;
    if (status != HEADER_GOOD || !entry_inside(h, s.size)) return PLACE_NONE;
    // A name that begins with a zero byte (one of zeros) is damage, whatever
    // its sums say; the Amiga's LhA writes a comment behind a zero byte.
    if (h.name_len > 0 && (!h.name || h.name[0] == 0)) return PLACE_NONE;
    if (unproven_entry(h)) return PLACE_NONE;
    // An empty entry or a directory that states compressed bytes: no
    // archiver writes one, and nothing proves where it ends.
    if (h.org_size == 0 && h.arc_size > 0) return PLACE_NONE;
    int64_t read = 0;
    check = check_entry_once(s.checks, s.fh, h, s.decoder, &read);
    bool proven = h.org_size > 0 && (check.check == DATA_OK || stored_long_proven(h, check));
    if (h.sum_failed) {
        HeaderInfo header = h;  // (the reads below leave the context's name in place, but not the file's position)
        return proven && fields_read(s, header) ? PLACE_SOUND : PLACE_NONE;
    }
    if (!is_damage(check.check) || proven) return PLACE_SOUND;
    s.tried.push_back({h.datap, h.datap + read});
    Named &named = s.damaged[h.startp];
    named.header = h;
    named.name = h.name ? h.name : "";
    return PLACE_DAMAGED;
}

void tell_lost(Salvage &s) {
    if (s.lost.from >= 0) s.report.salvage_lost(s.lost.from, s.lost.to);
    s.lost = {-1, -1};
}

void lose(Salvage &s, int64_t from, int64_t to) {
    if (from >= to) return;
    s.lost_bytes += to - from;
    // The damaged entries whose headers lie in the bytes lost, by name; those
    // before them lay inside an entry that was kept.
    s.damaged.erase(s.damaged.begin(), s.damaged.lower_bound(from));
    for (auto it = s.damaged.begin(); it != s.damaged.end() && it->first < to; it = s.damaged.erase(it)) {
        HeaderInfo h = it->second.header;
        h.name = h.name ? it->second.name.c_str() : nullptr;
        s.report.salvage_lost_entry(h);
    }
    if (from == s.lost.to) {
        s.lost.to = to;
        return;
    }
    tell_lost(s);
    s.lost = {from, to};
}

// Where the data of the entry h really ends when the check shows it ends
// before its compressed size: behind the byte that holds its last bit
// (stored data: its original size). -1 when its size stands.
int64_t data_end(const HeaderInfo &h, const DataResult &check) {
    if (stored_long_proven(h, check)) return h.datap + h.org_size;
    if (unused_bytes(h, check) == 0) return -1;
    return h.datap + (h.org_size == 0 ? 0 : static_cast<int64_t>(check.used));
}

// The extended header of `type` in the bytes b of a level-1 or level-2
// header (up to its data), the first one of at least `least` bytes: the
// offset of its size field, or -1. Each begins with its size, then its type;
// at level 1 the base header ends with the first one's size.
int64_t extended_header(const std::string &b, int level, unsigned type, unsigned least) {
    const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
    for (size_t at = level == 2 ? 24 : u[0]; at + 3 <= b.size();) {
        unsigned size = get_le16(u + at);
        if (size < 3 || at + size > b.size()) break;
        if (u[at + 2] == type && size >= least) return static_cast<int64_t>(at);
        at += size;
    }
    return -1;
}

void put_le(std::string &b, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The header of the entry h, from its first byte up to its data, with the
// fields that `mends` names set anew: the compressed size to data_size
// (MEND_SIZE); then the checksum (levels 0 and 1) and the header's CRC
// (levels 1 and 2, where it has one) to match. Nothing else of it differs from the file's. False when it
// cannot be read.
bool mended_header(Salvage &s, const HeaderInfo &h, unsigned mends, int64_t data_size, std::string &b) {
    b.assign(static_cast<size_t>(h.datap - h.startp), '\0');
    fs_seek(s.fh, h.startp, FS_SET);
    if (fs_read(s.fh, &b[0], static_cast<long>(b.size())) != static_cast<long>(b.size())) return false;
    const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
    if (mends & MEND_SIZE) {
        // At level 1 the size counts the extended headers too.
        int64_t field = h.level == 1 ? h.datap - (h.startp + u[0] + 2) + data_size : data_size;
        put_le(b, 7, static_cast<uint64_t>(field), 4);
        int64_t sizes64 = h.level == 2 ? extended_header(b, 2, 0x42, 3 + 16) : -1;
        if (sizes64 >= 0) put_le(b, static_cast<size_t>(sizes64 + 3), static_cast<uint64_t>(data_size), 8);
    }
    if (h.level < 2) b[1] = static_cast<char>(header_checksum(u));
    // The CRC of the whole header (its own field taken as 0) in the common
    // extended header: LHa and jlha write one at level 2, jlha at level 1 too.
    int64_t common = h.level == 0 ? -1 : extended_header(b, h.level, 0x00, 3 + 2);
    if (common < 0) return true;
    size_t at = static_cast<size_t>(common + 3);
    put_le(b, at, 0, 2);
    put_le(b, at, crc16(0, u, b.size()), 2);
    return true;
}

int64_t skip_padding(Salvage &s, int64_t from);

// True when a sound entry begins at p, or the end marker and nothing but
// padding behind it.
bool entry_or_end_at(Salvage &s, int64_t p) {
    DataResult check;
    Place place = look_at(s, p, check);
    return place == PLACE_SOUND || (place == PLACE_END && skip_padding(s, p + 1) == s.size);
}

// Keeps the sound entry that the context's header holds, with its header
// mended where the check proves it wrong: a failed checksum (or CRC), or a
// compressed size that the data does not use up (unless no more is unused
// than encoders leave and a sound entry, or the archive's end, follows
// where it says). Returns where the search goes on: where its data ends.
int64_t keep(Salvage &s, const DataResult &check) {
    const HeaderInfo h = s.c.header;
    const std::string name = h.name ? h.name : "";  // (the context's buffer holds it only until the next read)
    unsigned mends = h.sum_failed ? MEND_CHECKSUM : 0;
    int64_t end = h.nextp, proven = data_end(h, check);
    if (proven >= 0) {
        bool stands = check.check == DATA_OK && h.org_size > 0 && unused_bytes(h, check) <= UNUSED_BYTES_WRITTEN &&
                      entry_or_end_at(s, h.nextp);
        if (!stands) {
            end = proven;
            mends |= MEND_SIZE;
        }
    }
    Piece piece = {h.startp, end, ""};
    if (mends && !mended_header(s, h, mends, end - h.datap, piece.header)) return h.startp + 1;  // unreadable now
    if (!mends && !s.kept.empty() && s.kept.back().to == h.startp)
        s.kept.back().to = end;
    else
        s.kept.push_back(piece);
    ++s.entries;
    if (check.check == DATA_NOT_CHECKED) ++s.unchecked;
    if (mends) ++s.mended;
    if (s.newest <= h.stamp) s.newest = h.stamp;
    HeaderInfo shown = h;
    if (h.name) shown.name = name.c_str();
    if (mends & MEND_SIZE) {
        shown.nextp = end;
        shown.arc_size = end - h.datap;
    }
    if (h.startp >= s.shown_from) s.report.salvage_row(shown, check);
    if (mends) s.report.salvage_mended(shown, mends);
    return end;
}

// Shows the damaged entry that the context's header holds, where the walk did not;
// returns where its header says it ends.
int64_t pass_damaged(Salvage &s, const DataResult &check) {
    if (s.c.header.startp >= s.shown_from) s.report.salvage_row(s.c.header, check);
    return s.c.header.nextp;
}

// The first position from `from` on that holds no padding (is_padding), or
// the file's size.
int64_t skip_padding(Salvage &s, int64_t from) {
    ScanWindow w;
    bool failed;
    for (int64_t at = from; scan_window(s.c.scan, s.fh, at, s.size, w, &failed); at = w.at + w.length)
        for (long i = 0; i < w.length; ++i)
            if (!is_padding(w.bytes[i])) return w.at + i;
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
        if (read_header(s.c, s.fh, s.reading, s.quiet) == HEADER_GOOD) return q;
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
    for (int64_t at = from + 2; scan_window(s.c.scan, s.fh, at, s.size, w, &failed); at = w.at + w.length) {
        const uint8_t *b = w.bytes;
        for (long i = 0; i < w.length; ++i) {
            const void *dash = memchr(b + i, '-', static_cast<size_t>(w.length - i));
            if (!dash) break;
            i = static_cast<const uint8_t *>(dash) - b;
            if (header_signature(b + i, reader_ids(s.reading.any_system), reader_top_level(s.reading.any_system)) &&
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
        // No place before p is looked at again: the data read there no longer counts.
        s.tried.erase(std::remove_if(s.tried.begin(), s.tried.end(), [p](const Range &r) { return r.to <= p; }),
                      s.tried.end());
        Place place = look_at(s, p, check);
        if (place == PLACE_SOUND) {
            p = keep(s, check);
            continue;
        }
        if (place == PLACE_END) {  // padding behind it up to the file's end is no loss
            int64_t after = skip_padding(s, p + 1);
            if (after < s.size) {
                // An archive joined behind: the padding between is lost. Else
                // the "end marker" is where damage begins, lost with it.
                after = behind_padding(s, p + 1, after);
                DataResult behind;
                lose(s, look_at(s, after, behind) == PLACE_SOUND ? p + 1 : p, after);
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
        const Piece &piece = s.kept[i];
        if (!piece.header.empty() && fs_write(out, piece.header.data(), static_cast<long>(piece.header.size())) != 0) {
            error = fs_error_text();
            written = false;
        }
        int64_t from = piece.from + static_cast<int64_t>(piece.header.size());
        fs_seek(s.fh, from, FS_SET);
        for (int64_t left = piece.to - from; written && left > 0;) {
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

// The name before its last extension (a '.' at its start begins none).
static size_t stem_length(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

static bool same_letters(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | (a[i] >= 'A' && a[i] <= 'Z' ? 0x20 : 0)) != (b[i] | (b[i] >= 'A' && b[i] <= 'Z' ? 0x20 : 0))) return false;
    return true;
}

// An archive's extension: .lzh, .lha, .lzs, .pma, in any case.
static bool archive_extension(const std::string &name) {
    size_t stem = stem_length(name);
    std::string ext = name.substr(stem);
    for (const char *e : {".lzh", ".lha", ".lzs", ".pma"})
        if (same_letters(ext, e)) return true;
    return false;
}

namespace {
// What the other names of a directory say of a short name for `name`.
struct Siblings {
    std::string name, stem;
    bool named_stem = false;    // a name that is the stem itself
    bool same_stem = false;     // another name with the same stem
    bool archive_too = false;   // of those, one with an archive's extension
};
}  // namespace

static void look_at_sibling(const char *listed, bool, void *context) {
    Siblings &s = *static_cast<Siblings *>(context);
    std::string other = listed;
    if (same_letters(other, s.name)) return;
    if (same_letters(other, s.stem)) s.named_stem = true;
    if (!same_letters(other.substr(0, stem_length(other)), s.stem)) return;
    s.same_stem = true;
    if (archive_extension(other)) s.archive_too = true;
}

std::string salvage_name(const char *arg) {
    size_t length = strlen(arg), base = 0;
    for (size_t i = 0; i < length; ++i)
        if (fs_is_separator(arg[i])) base = i + 1;
    std::string dir(arg, base), name(arg + base);
    Siblings s;
    s.name = name;
    s.stem = name.substr(0, stem_length(name));
    // The short name, without the extension, unless another file of the
    // directory could come to it: one named as the stem (whose copy takes
    // that name), or one of the same stem (GAME.EXE beside GAME.LZH), where
    // an archive's extension alone takes it. Else the whole name is kept, as
    // for a name that begins with '.' (the listing leaves those out).
    bool whole = s.stem.size() != name.size() &&
                 (name[0] == '.' || dir_each_entry(dir.empty() ? "." : dir.c_str(), look_at_sibling, &s) != 0 ||
                  s.named_stem || (s.same_stem && (!archive_extension(name) || s.archive_too)));
    return dir + (whole ? name : s.stem) + ".salvaged.lzh";
}

// The path of the copy below `to` (--salvage-to): the path the copy would
// have beside the original, from the current directory, or an absolute one
// without its root (on Windows its drive letter as a directory). False for
// a path with a ".." in it, which could lead out of `to`.
static bool path_below(const char *to, const std::string &name, std::string &path) {
    size_t at = 0;
    if (name.size() >= 2 && name[1] == ':' && fs_separator == '\\') at = 2;  // a drive
    std::string rest = (at ? name.substr(0, 1) + fs_separator : std::string()) + name.substr(at);
    size_t begin = 0;
    while (begin < rest.size() && fs_is_separator(rest[begin])) ++begin;
    rest = rest.substr(begin);
    for (size_t part = 0; part <= rest.size();) {
        size_t end = part;
        while (end < rest.size() && !fs_is_separator(rest[end])) ++end;
        if (rest.compare(part, end - part, "..") == 0 && end - part == 2) return false;
        part = end + 1;
    }
    path = to;
    if (!path.empty() && !fs_is_separator(path.back())) path += fs_separator;
    path += rest;
    return true;
}

// The directory part of a path, "" for none.
static std::string directory_of(const std::string &path) {
    size_t base = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (fs_is_separator(path[i])) base = i + 1;
    return path.substr(0, base);
}

SalvageResult salvage_archive(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, WalkSoFar &walk,
                              Decoder &decoder, const ArchiveOptions &options, Report &report) {
    Salvage s = {c, fh, size, decoder, walk.checks, options, report, QuietReport(), walk.stopped, {}};
    s.reading.any_attribute = true;  // soundness is the checksum's and the data's to tell
    s.reading.salvage_reader = true;
    if (walk.kept) s.kept.push_back({walk.start, walk.clean_end, ""});
    s.entries = walk.kept;
    s.unchecked = walk.unchecked;
    s.newest = walk.newest;
    find_entries(s, walk.clean_end);
    tell_lost(s);

    std::string name, error;
    SalvageSummary summary;
    summary.entries = s.entries;
    summary.unchecked = s.unchecked;
    summary.mended = s.mended;
    summary.lost_bytes = s.lost_bytes;
    if (s.entries) {
        // Whether the name is taken, and the new file given it, as after
        // every file before this one (cli/jobs.cc).
        if (c.before_naming) c.before_naming(c.naming_data);
        name = salvage_name(arg);
        summary.stamp = stamp_rule(s.newest, options);
        std::string below;
        if (options.salvage_to && !path_below(options.salvage_to, name, below)) {
            summary.result = SALVAGE_FAILED;
            error = "its path leads out of the directory of --salvage-to";
        } else {
            if (options.salvage_to) name = below;
            std::string dir = directory_of(name);
            bool made = !options.salvage_to || dir.empty() || fs_name_taken(name.c_str()) || options.dry_run ||
                        fs_make_directories(dir.c_str()) == 0;
            if (!made) error = fs_error_text();
            summary.result = !made                      ? SALVAGE_FAILED
                             : fs_name_taken(name.c_str()) ? SALVAGE_EXISTS
                             : options.dry_run             ? SALVAGE_SAVED
                                                           : write_salvaged(s, name, summary.stamp, error);
        }
        summary.file = name.c_str();
        if (summary.result == SALVAGE_FAILED) summary.error = error.c_str();
    }
    report.salvage_end(summary);
    return summary.result;
}
