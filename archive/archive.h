// Inspection and repair of one LZH archive file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/decode.h"
#include "archive/method_id.h"
#include "archive/report.h"
#include "archive/scan.h"
#include "platform/fs.h"
#include "platform/stamp.h"

/// The bytes behind a candidate offset that has_header_signature may read.
constexpr int WINDOW_OVERLAP = 20;

/// One 512-byte scan window and its overlap; the header reader reuses it for
/// header bytes without clearing it.
constexpr int IO_BUFFER_SIZE = 512 + WINDOW_OVERLAP;

/// A whole level-2 header (its total size fits 16 bits, and OS-9's adds 2) and
/// the three bytes behind it, where the scan of its extended headers may end.
constexpr long LEVEL2_BYTES = 65535 + 2 + 3;


/// A header as read_header found it.
struct HeaderInfo {
    int64_t startp;    // the header's first byte
    int64_t datap;     // the entry's first data byte
    int64_t nextp;     // the next header's first byte
    int64_t header_end;  // behind the last byte the reader looked at (a level-2 header's chain of
                         // extended headers may end behind it); the largest position when a
                         // field came from no byte of the file (a level-0/1 name running past
                         // its header takes the rest from what io_buffer held)
    int64_t org_size;  // uncompressed size
    int64_t arc_size;  // compressed size
    DosStamp stamp;
    uint8_t level;
    char method_char;  // the fourth character of the method id
    char method_id[6];  // the whole method id ("-lh5-"), zero-terminated
    int16_t name_len;
    const char *name;  // into the context's io_buffer, zero-terminated; nullptr when absent
    char ext[4];       // up to three upper-cased characters after the last '.'
    uint16_t crc;
    char os_id;
    bool sum_failed;  // with ArchiveOptions::salvage_reader: read although its checksum (level 2: CRC) fails
    bool dir_named;   // levels 2 and 3: an extended header names a directory, or the file or directory in UTF-16
    bool longer_than_laid;  // levels 0 and 1: the base header is longer than its fields lay it out, and no
                            // system's extension behind a level-0 header's CRC ('U', '9', 'K') explains it
};

/// What the check and repair of one file works in: the header read last, the
/// locator's and the reader's buffers, the window for the dust, the decoder.
/// Each thread that processes files has one of its own, reused for every file.
struct ArchiveContext {
    HeaderInfo header;  // the header read last; cleared at the start of every read_header call
    /// The locator's scan windows and the header reader's header bytes; the
    /// reader leaves in it what it read, and clears nothing.
    uint8_t io_buffer[IO_BUFFER_SIZE];
    uint8_t level2_bytes[LEVEL2_BYTES];
    ScanMemory scan;  // the memory of scan_window
    Decoder *decoder = nullptr;  // made when the first entry's data is checked
    /// Where set (files in work at once, cli/jobs.cc), called before a salvage
    /// looks whether the name of its new file is taken, and gives it that
    /// name: waits until the files before this one are done, so that the
    /// names they take or free are as in the run with one job.
    void (*before_naming)(void *data) = nullptr;
    void *naming_data = nullptr;
    /// Where set, told how far the reads of each file processed have come
    /// (fs_note_reads): to show how far long work is.
    ReadNote on_reads = nullptr;
    void *reads_data = nullptr;

    ArchiveContext() = default;
    ArchiveContext(const ArchiveContext &) = delete;
    ArchiveContext &operator=(const ArchiveContext &) = delete;
    ~ArchiveContext() { decoder_free(decoder); }
};

/// True when a good header's entry lies whole inside a file of `size` bytes,
/// and reads the same wherever its bytes stand: the reader looked at no byte
/// behind its end, its data begins at its end or before (a level-1 header's
/// extended headers may claim more than its sizes), and it ends inside the file.
inline bool entry_inside(const HeaderInfo &h, int64_t size) {
    return h.header_end <= h.nextp && h.datap <= h.nextp && h.nextp <= size;
}

/// True for an entry that a salvage keeps not, though its header reads: one
/// without a name (a level-0 header without one, as it holds the whole path;
/// a level-2 or level-3 header with neither a file name nor a directory; a
/// level-1 header's directory lies in extended headers that the reader skips,
/// so it is not told), which no archiver writes and no peer extracts; and an
/// empty entry or a directory whose level-0/1 header is longer than its fields
/// lay out, whose length no data proves (the next entry's header may lie in
/// it). Damage makes either with a checksum that holds by chance.
inline bool unproven_entry(const HeaderInfo &h) {
    return (h.level != 1 && h.name_len <= 0 && !h.dir_named) || (h.org_size == 0 && h.longer_than_laid);
}

/// What the time-stamp step may do with the newest entry stamp.
enum TimeRule {
    TIME_KEEP,      // /T-: leave the file's time alone
    TIME_SET_PAST,  // /T: set it, but for a stamp in the future, which is only said
    TIME_SET_ANY,   // /T2: set it, a stamp in the future too
};

/// What the run asks of the check and repair of each file.
struct ArchiveOptions {
    bool erase = false;       // /I: cut dust of 1024 bytes or more too
    TimeRule time = TIME_SET_PAST;  // /T, /T-, /T2
    bool any_system = false;  // /X: any byte at header offset 19, LArc's and PMarc's headers, level 3
    bool any_attribute = false;  // any byte at header offset 19 (an archive that begins its file)
    bool dry_run = false;     // /N: change nothing, report what would be done
    bool verify = false;      // /V: check every entry's data
    bool salvage = false;     // /R: write the sound entries of a broken archive into a new file
    const char *salvage_to = nullptr;  // --salvage-to: the copies go below this directory, not beside the originals
    /// The salvage's reader: a level-0/1 header whose checksum, or a level-2
    /// header whose CRC, fails is read all the same (sum_failed tells), and a
    /// zero byte where a level-2 header begins (its size a multiple of 256)
    /// is that header, not the end marker.
    bool salvage_reader = false;
};

/// What read_header found. The numbers are the ones the listing and "broken
/// file? (%d)" print; each fits a signed byte. A fault also stands for a
/// header that begins and then runs out of file.
enum HeaderStatus {
    HEADER_GOOD = 0,         // a good header; the file at nextp
    HEADER_END = 1,          // the end marker; the file behind it
    HEADER_NOTHING = 2,      // no byte at all at the position, which stays (the file ends where a
                             // header would begin, or before)
    HEADER_UNREADABLE = -1,  // a read error on the first byte
    HEADER_BROKEN = -1,      // "Header broken?": an extended header runs past the header (levels 2
                             // and 3), or a level-3 total that cannot be
    HEADER_HEAD_UNREADABLE = -2,   // a read error on bytes 1 to 20
    HEADER_METHOD = -3,            // a method id that the reader does not take
    HEADER_ATTRIBUTE = -4,         // an attribute byte other than 0x20 where it counts
    HEADER_BASE_SHORT = -6,        // levels 0 and 1: the base header is shorter than its fields, cut
                                   // short by the file's end, or unreadable
    HEADER_CHECKSUM = -7,          // levels 0 and 1: the checksum fails
    HEADER_EXTENDED_SHORT = -8,    // level 1: a size of the extended headers unreadable or cut short
    HEADER_EXTENDED_SEEK = -9,     // level 1: the seek over an extended header failed
    HEADER_POSITION = -10,         // levels 0 and 1: the position behind the header unknown
    HEADER_REST_UNREADABLE = -11,  // levels 2 and 3: a read error on the rest of the header
    HEADER_CHAIN_SHORT = -12,      // levels 2 and 3: the file ends inside the header
    HEADER_NAME_SHORT = -13,       // levels 2 and 3: the file ends inside a file-name extended header
    HEADER_CRC = -14,              // levels 1 to 3: the header's own CRC fails
    HEADER_DATA_INSIDE = -15,      // level 1: its data would begin behind the next header
    HEADER_LEVEL = -128,           // a header level above 2 (with /X: above 3)
};

/// What the run loop needs to know of a file once process_archive is done
/// with it: what became of it, as the report was told, for the run's verdict
/// on it (cli/outcome.h).
struct FileFacts {
    FileId id;               // the file processed
    bool read_only = false;  // /N /V opened a file that the real run would refuse as read-only
    long damaged = 0;        // entries whose data did not check
    long entries = 0;        // the good headers read
    DosStamp newest = 0;     // the newest stamp among them
    OpenRefusal refusal = REFUSED_NOTHING;  // the file could not be opened: why
    std::string refusal_words;              // REFUSED_OTHER: the system's words
    bool archive = false;           // an archive was found in it
    bool only_any_system = false;   // it holds an archive that /X alone reads (archive_for_any_system)
    int fault = HEADER_GOOD;        // the walk stopped at a bad header: the reader's status (HEADER_LEVEL: its level)
    bool beyond_end = false;        // the walk's end lies beyond the file's end
    bool no_memory = false;         // no memory to check entries' data with
    bool dust_told = false;         // the dust was decided:
    DustAction dust = DUST_NONE;
    bool stamp_told = false;        // the time-stamp step was made:
    StampAction stamp = STAMP_OFF;
    bool salvage_told = false;      // /R salvaged it (or tried):
    SalvageResult salvage = SALVAGE_NOTHING;
};

/// Reads the header at the current position into c.header.
/// Tells report what it finds itself ("Header broken?", an unsupported level).
HeaderStatus read_header(ArchiveContext &c, FileHandle fh, const ArchiveOptions &options, Report &report);

/// Checks the data of the entry whose header h describes (as read_header
/// filled it), reading its compressed bytes from the file; the file is left
/// at h.nextp. out, where given, gets the decoded bytes; read, where given,
/// the count of compressed bytes the decoder read.
DataResult check_entry(FileHandle fh, const HeaderInfo &h, Decoder &decoder, const DataSink *out = nullptr,
                       int64_t *read = nullptr);

uint16_t get_le16(const uint8_t *p);
uint32_t get_le32(const uint8_t *p);

/// The length that the header at h states in its first bytes: a level-0/1
/// base header and its two first bytes, or a level-2 header's total.
int64_t stated_header_length(const uint8_t *h);

/// The checksum that the level-0/1 header at h must hold at offset 1: the sum
/// of the bytes from offset 2 to the end of its base header, modulo 256.
uint8_t header_checksum(const uint8_t *h);

/// True when another kind of archive, compressed data or a program begins
/// at p, `offset` bytes into a tail (tests read up to SCAN_LOOKAHEAD bytes at p).
bool holds_other_archive(const uint8_t *p, int64_t offset);

/// The compressed bytes that real encoders leave unused behind the last
/// symbol of an entry's stream. Measured on every entry of lhasa's and
/// libarchive's test archives (312 entries, every method) and of jlha's
/// archives of every method at levels 0, 1 and 2: none on all but LHARK's
/// lh7_long.lzh, which leaves one; no static-Huffman block there announced
/// a command that was not used; and no empty entry or directory has a
/// compressed byte.
constexpr int64_t UNUSED_BYTES_WRITTEN = 1;

/// The compressed bytes behind the byte that holds the last bit an entry's
/// data took, where its check tells (DATA_OK, DATA_CRC); else 0. An empty
/// entry or a directory takes none.
int64_t unused_bytes(const HeaderInfo &h, const DataResult &check);

/// True when an entry's data does not account for its compressed size: more
/// unused bytes than encoders leave, commands that a block announced and the
/// original size left unused, or compressed bytes for an empty entry or a
/// directory. Its sizes, or a header behind it, are then in doubt.
bool size_unexplained(const HeaderInfo &h, const DataResult &check);

/// Position of the first header: 0 when a sound header begins the file,
/// whatever its attribute byte; else the first within the first 20480 bytes,
/// or -1. other_system, where given, gets where a scan without /X first
/// passed over a place that /X would try (another archiver's method id,
/// another attribute byte), or -1: the same look tells it.
int64_t find_archive_start(ArchiveContext &c, FileHandle fh, bool any_system, int64_t *other_system = nullptr);

/// With /X, for a program in which find_archive_start found nothing: the
/// first sound header behind the program's code (its length from its own
/// header where the format has one, else from 20480 on), searched up to 1 MiB
/// further, then in the code past 20480 that the header claims; or -1. name:
/// the file's name (a DOS .COM program is told by it alone).
int64_t find_archive_behind_program(ArchiveContext &c, FileHandle fh, const char *name, int64_t size);

/// True when an archive found at start lies where an archive is put: at the
/// file's start (also behind first headers that the locator passed over),
/// behind the code of a program (a self-extractor), or behind a MacBinary
/// header (at 128). Elsewhere (in a tar, a disk image, a mail) the
/// file is another kind of container, whose bytes are never changed.
/// name: the file's name (a DOS .COM program is told by it alone).
bool archive_in_place(FileHandle fh, const char *name, int64_t start);

/// True when a file whose archive the locator found at `start`, in no place
/// where an archive is put (archive_in_place), is that archive with a
/// damaged start all the same: the bytes before it hold a header of the LHa
/// family that reads up to its checksum, or the name ends in .lzh, .lha,
/// .lzs or .pma (in any case).
bool damaged_start(FileHandle fh, const char *name, int64_t start);

/// For a file in which the locator without /X found no archive: true when
/// /X would read one there, as far as a quick look tells: a sound header
/// of LArc, of PMarc or of another system's attribute byte within the
/// first 20480 bytes (at other_system, where find_archive_start's look
/// passed over one, or -1), or right behind the code of a program longer
/// than that (a self-extractor's archive), in the 4096 bytes from its end
/// on. name: the file's name (a DOS .COM program is told by it alone).
bool archive_for_any_system(ArchiveContext &c, FileHandle fh, const char *name, int64_t size, int64_t other_system);

/// The checks of entries' data made so far in one file, kept by the position
/// of each entry's header, so that a salvage that comes to an entry the walk
/// (or the salvage itself) checked takes its result instead of decoding its
/// data again. A result is taken only where the header read there now states
/// the same data: its place, its sizes, its method and its CRC (the file is
/// only read meanwhile). Positions only rise: a check of a place before the
/// last one kept is not kept. At most CHECKS_KEPT results, each 72 bytes and
/// the words of its fault where it has one (up to 96): 9 MiB for sound
/// entries, 21 MiB for damaged ones at most; past them data is decoded again.
struct EntryChecks {
    static constexpr size_t CHECKS_KEPT = 1 << 17;
    struct Kept {
        int64_t startp;  // where the header begins
        int64_t datap, arc_size, org_size;  // what the header states
        uint64_t produced, used;
        int64_t read;  // the compressed bytes the decoder read
        uint32_t commands_left;
        uint32_t detail;  // where the fault's words begin in `details`, plus one; 0: none
        uint16_t stored_crc, crc;
        uint8_t method, check;
    };
    std::vector<Kept> kept;
    std::string details;  // the faults' words, each ended by a zero byte
};

/// check_entry for the entry h, or the result kept for it in checks, and
/// keeps a new one. read, where given, gets the count of compressed bytes
/// the decoder read.
DataResult check_entry_once(EntryChecks &checks, FileHandle fh, const HeaderInfo &h, Decoder &decoder,
                            int64_t *read = nullptr);

/// The walk as far as the sound entries from the archive's start reach, for a
/// salvage that goes on from there.
struct WalkSoFar {
    int64_t start = 0;      // the archive's first header
    int64_t clean_end = 0;  // behind the last of the sound entries that follow each other from there
    long kept = 0;          // those entries
    long unchecked = 0;     // of them, the entries whose method is not decoded
    DosStamp newest = 0;    // their newest stamp
    int64_t stopped = 0;    // where the walk stopped reading: entries found from there on were not shown
    EntryChecks checks;     // of the entries from the first that is not sound on
};

/// The name of the file that a salvage of `arg` writes, in the same
/// directory: the name without its last extension, then ".salvaged.lzh"
/// (GAME.LZH: GAME.salvaged.lzh); the whole name, then ".salvaged.lzh"
/// (GAME.EXE.salvaged.lzh) where another file of the directory has the same
/// name before its extension and the name's own extension is no archive's
/// (.lzh, .lha, .lzs, .pma), or another of them has one too, or a file has
/// the name without its extension, or the name begins with '.'. Two files
/// of a directory never get one name.
std::string salvage_name(const char *arg);

/// With /R, for an archive whose walk did not end well: keeps every sound
/// entry (one whose header reads at its own position and whose data checks),
/// from the walk's sound entries on to the end of the file, searching past
/// damage for the next place where one begins, and copies them unchanged into
/// a new file beside the original, which is only read (with /N: tells what it
/// would copy). Tells report what it finds and does; returns what became of
/// the salvage (as salvage_end told it).
SalvageResult salvage_archive(ArchiveContext &c, FileHandle fh, const char *arg, int64_t size, WalkSoFar &walk,
                              Decoder &decoder, const ArchiveOptions &options, Report &report);

/// What the rules of /T and /T2 let the time-stamp step do with the newest
/// entry stamp: STAMP_OFF (/T-), STAMP_UNCHANGED (no entry has a time),
/// STAMP_FUTURE (it lies in the future: only said) or STAMP_SET.
StampAction stamp_rule(DosStamp newest, const ArchiveOptions &options);

/// Checks and repairs the archive in the named file, telling report what it
/// finds. -1: needs the user's attention; 0: nothing changed or reported;
/// 1: cut, re-stamped, or a future stamp reported.
int process_archive(ArchiveContext &c, const char *arg, const ArchiveOptions &options, Report &report,
                    FileFacts *facts);

/// process_archive for a file that the caller opened (fs_open_memory, say),
/// for reading and writing, as `arg`: its name, as the report and a salvage
/// take it. Closes it.
int process_open_archive(ArchiveContext &c, FileHandle fh, const char *arg, const ArchiveOptions &options,
                         Report &report, FileFacts *facts);

/// The time-stamp step: gives the file the newest entry stamp and returns
/// the final result. cut: the walk cut the file; read_only: a file
/// opened for a check alone, which is never changed. done, where given, gets
/// what the step did (as told to report).
int adjust_time_stamp(FileHandle fh, DosStamp newest, int result, bool cut, bool read_only,
                      const ArchiveOptions &options, Report &report, StampAction *done = nullptr);
