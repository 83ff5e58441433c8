// What the check and repair of one file finds, told as it is found. Each
// display of the findings implements it; nothing is collected on the way.
#pragma once

#include <cstdint>

#include "archive/decode.h"
#include "platform/stamp.h"

struct HeaderInfo;

/// What became of the bytes behind the archive's end.
enum DustAction {
    DUST_NONE,           // there are none
    DUST_CUT,            // cut off
    DUST_KEPT_LARGE,     // 1024 bytes or more, kept without /I
    DUST_KEPT_ARCHIVE,   // they hold a header of the LHa family (LZH, LArc, PMarc)
    DUST_KEPT_PROGRAM,   // the archive lies inside another file, whose rest they may be
    DUST_CUT_FAILED,     // the cut was refused, or the file changed meanwhile
    DUST_KEPT_CRC,       // the last entry's data does not check: its size may be wrong
    DUST_NO_END_MARKER,  // none: the file ends where the next header would begin
    DUST_KEPT_OTHER_ARCHIVE,  // they hold another kind of archive or compressed data (ZIP, RAR, gzip, ...)
    DUST_IN_CONTAINER,        // the archive lies inside a file that is no program (a tar, a disk image):
                              // nothing of it is cut, stamped or moved
    DUST_KEPT_SIZE,           // the last entry's data ends before its compressed size: the size, and so
                              // the end, may be wrong
};

/// What the time-stamp step did.
enum StampAction {
    STAMP_SET,        // the file was given the newest entry's stamp
    STAMP_UNCHANGED,  // it has that stamp already, or no entry has a time
    STAMP_FUTURE,     // the newest stamp lies in the future: reported, not set
    STAMP_FAILED,     // setting it failed
    STAMP_OFF,        // /T-
    STAMP_READ_ONLY,  // /N on a read-only file: the real run would change nothing
};

/// What became of the salvage (/R) of a broken archive.
enum SalvageResult {
    SALVAGE_SAVED,    // the new file holds every sound entry (with /N: would hold)
    SALVAGE_NOTHING,  // no entry is sound: no file
    SALVAGE_EXISTS,   // something has the new file's name already: nothing was written
    SALVAGE_CHANGED,  // another program changed the archive meanwhile: nothing was kept
    SALVAGE_FAILED,   // the new file could not be written (error: why); nothing was left behind
    SALVAGE_IN_CONTAINER,  // the archive lies inside another kind of file: not salvaged
};

/// What a salvage mended in the header of an entry it kept, in its copy.
enum Mend {
    MEND_CHECKSUM = 1,  // the checksum (levels 0 and 1) or the header's CRC (level 2), which failed
    MEND_SIZE = 2,      // the compressed size, to the bytes the data took (its checksum or CRC to match)
};

/// The salvage's outcome, told once its work is done.
struct SalvageSummary {
    SalvageResult result = SALVAGE_NOTHING;
    const char *file = nullptr;   // the new file's name
    long entries = 0;             // the sound entries it holds
    long unchecked = 0;           // of them, entries whose method is not decoded: kept on their header alone
    long mended = 0;              // of them, entries kept with a mended header
    int64_t lost_bytes = 0;       // the bytes that go into no saved entry
    StampAction stamp = STAMP_OFF;  // what became of the new file's time (STAMP_UNCHANGED: no entry has one)
    const char *error = nullptr;  // SALVAGE_FAILED: the system's words
};

/// Every event is also written down by ReportLog (cli/report.h), which the
/// workers of --jobs tell their files' findings to: an event added here is
/// added there too.
class Report {
  public:
    virtual ~Report() = default;
    /// Before the file is opened.
    virtual void file_begin(const char *name) = 0;
    virtual void cannot_open() = 0;
    /// No archive header within the scanned range.
    virtual void no_archive() = 0;
    /// The first header's position: 0 a plain archive, 128 behind a prefix,
    /// anything else behind a program.
    virtual void archive_found(int64_t start) = 0;
    /// Found by the header reader, before the header's row: a level-2 header's
    /// extended headers run past the header; a header level above 2.
    virtual void header_broken() = 0;
    virtual void level_unsupported(int level) = 0;
    /// With /V, the check of a good header's data, before the header itself.
    virtual void data_checked(const HeaderInfo &, const DataResult &) {}
    /// Every header read but the end marker, with the reader's status (0: good).
    virtual void header(int status, const HeaderInfo &h) = 0;
    /// The walk stopped at a bad header (not for an unsupported level).
    virtual void broken(int status) = 0;
    /// The walk reached its end at `end`; marker: on an end marker in the file
    /// (else the file ended where the next header would begin, or before).
    virtual void walk_end(int64_t end, bool marker) = 0;
    /// That end lies beyond the end of the file.
    virtual void beyond_end() = 0;
    /// A slow look through the dust is about to begin.
    virtual void slow_step() = 0;
    virtual void dust(DustAction action, int64_t size, int64_t end) = 0;
    /// The memory to check entries' data with could not be had.
    virtual void no_memory() {}
    /// In place of the dust: the data of `count` entries did not check.
    virtual void data_damaged(long /*count*/) {}
    virtual void stamp(StampAction action, DosStamp newest) = 0;
    /// With /R, an entry that the salvage found where the walk did not read:
    /// kept, or damaged on a chain of entries (its check tells).
    virtual void salvage_row(const HeaderInfo &, const DataResult &) {}
    /// Bytes from `from` up to `to` (not included) that go into no saved entry.
    virtual void salvage_lost(int64_t /*from*/, int64_t /*to*/) {}
    /// An entry kept with its header mended (`mends`: Mend values or'ed), in the copy alone.
    virtual void salvage_mended(const HeaderInfo &, unsigned /*mends*/) {}
    /// An entry whose header reads in the bytes lost, its data damaged: lost by name.
    virtual void salvage_lost_entry(const HeaderInfo &) {}
    virtual void salvage_end(const SalvageSummary &) {}
};

/// A report that tells nothing: for a reader's tries that are no findings.
class QuietReport : public Report {
  public:
    void file_begin(const char *) override {}
    void cannot_open() override {}
    void no_archive() override {}
    void archive_found(int64_t) override {}
    void header_broken() override {}
    void level_unsupported(int) override {}
    void header(int, const HeaderInfo &) override {}
    void broken(int) override {}
    void walk_end(int64_t, bool) override {}
    void beyond_end() override {}
    void slow_step() override {}
    void dust(DustAction, int64_t, int64_t) override {}
    void stamp(StampAction, DosStamp) override {}
};
