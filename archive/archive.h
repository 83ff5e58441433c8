// Inspection and repair of one LZH archive file.
#pragma once

#include <cstdint>

#include "archive/decode.h"
#include "archive/report.h"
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

/// The dust is looked through in windows of this size, each read with the
/// bytes behind its last candidate that the tests read.
constexpr long TAIL_WINDOW = 65536;
constexpr long TAIL_LOOKAHEAD = 32;

/// A header as read_header found it.
struct HeaderInfo {
    int64_t startp;    // the header's first byte
    int64_t datap;     // the entry's first data byte
    int64_t nextp;     // the next header's first byte
    int64_t org_size;  // uncompressed size
    int64_t arc_size;  // compressed size
    DosStamp stamp;
    uint8_t level;
    char method_char;  // the fourth character of the method id
    int16_t name_len;
    const char *name;  // into the context's io_buffer, zero-terminated; nullptr when absent
    char ext[4];       // up to three upper-cased characters after the last '.'
    uint16_t crc;
    char os_id;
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
    /// A window of the dust, its lookahead, and as many bytes again that are
    /// cleared behind whatever was read.
    uint8_t tail_buffer[TAIL_WINDOW + 2 * TAIL_LOOKAHEAD];
    Decoder *decoder = nullptr;  // made when the first entry's data is checked

    ArchiveContext() = default;
    ArchiveContext(const ArchiveContext &) = delete;
    ArchiveContext &operator=(const ArchiveContext &) = delete;
    ~ArchiveContext() { decoder_free(decoder); }
};

/// What the run asks of the check and repair of each file.
struct ArchiveOptions {
    bool erase = false;       // /I: cut dust of 1024 bytes or more too
    char time = '1';          // /T: 0 off, '2' also a stamp in the future
    bool any_system = false;  // /X: any byte at header offset 19
    bool dry_run = false;     // /N: change nothing, report what would be done
    bool verify = false;      // /V: check every entry's data
};

/// What the run loop needs to know of a file once process_archive is done with it.
struct FileFacts {
    FileId id;               // the file processed
    bool read_only = false;  // /N /V opened a file that the real run would refuse as read-only
    long damaged = 0;        // entries whose data did not check
};

/// Reads the header at the current position into c.header. 0: a good
/// header, the file at nextp; 1: the end marker, the file behind it; 2: no
/// byte at all at the position, which stays (the file ends where a header
/// would begin, or before); negative: a fault (-128: a header level above 2),
/// also for a header that begins and then runs out of file.
/// Tells report what it finds itself ("Header broken?", an unsupported level).
int read_header(ArchiveContext &c, FileHandle fh, const ArchiveOptions &options, Report &report);

/// Checks the data of the entry whose header h describes (as read_header
/// filled it), reading its compressed bytes from the file; the file is left
/// at h.nextp. out, where given, gets the decoded bytes.
DataResult check_entry(FileHandle fh, const HeaderInfo &h, Decoder &decoder, const DataSink *out = nullptr);

uint16_t get_le16(const uint8_t *p);
uint32_t get_le32(const uint8_t *p);

/// True when a header can start two bytes before p: "-lh?-", then attribute
/// 0x20 at p[17] (any byte with any_system) and a level below 7 at p[18].
bool has_header_signature(const uint8_t *p, bool any_system);

/// Position of the first header within the first 20480 bytes, or -1.
int64_t find_archive_start(ArchiveContext &c, FileHandle fh, bool any_system);

/// True when an archive found at start lies where an archive is put: at the
/// file's start (also behind first headers that the locator passed over),
/// behind the code of a program (a self-extractor), or behind a MacBinary
/// header (at 128). Elsewhere (in a tar, a disk image, a mail) the
/// file is another kind of container, whose bytes are never changed.
/// name: the file's name (a DOS .COM program is told by it alone).
bool archive_in_place(FileHandle fh, const char *name, int64_t start);

/// Checks and repairs the archive in the named file, telling report what it
/// finds. -1: needs the user's attention; 0: nothing changed or reported;
/// 1: cut, re-stamped, or a future stamp reported.
int process_archive(ArchiveContext &c, const char *arg, const ArchiveOptions &options, Report &report,
                    FileFacts *facts);

/// The time-stamp step: gives the file the newest entry stamp, closes it and
/// returns the final result. cut: the walk cut the file; read_only: a file
/// opened for a check alone, which is never changed.
int adjust_time_stamp(FileHandle fh, DosStamp newest, int result, bool cut, bool read_only,
                      const ArchiveOptions &options, Report &report);
