// What the check and repair of one file finds, told as it is found. Each
// display of the findings implements it; nothing is collected on the way.
#pragma once

#include <cstdint>

#include "archive/data_check.h"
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
/// How many DustAction values there are (the last one's, plus one).
constexpr int DUST_ACTIONS = DUST_KEPT_SIZE + 1;

/// What the time-stamp step did.
enum StampAction {
    STAMP_SET,        // the file was given the newest entry's stamp
    STAMP_UNCHANGED,  // it has that stamp already, or no entry has a time
    STAMP_FUTURE,     // the newest stamp lies in the future: reported, not set
    STAMP_FAILED,     // setting it failed
    STAMP_OFF,        // /T-
    STAMP_READ_ONLY,  // /N on a read-only file: the real run would change nothing
};
/// How many StampAction values there are (the last one's, plus one).
constexpr int STAMP_ACTIONS = STAMP_READ_ONLY + 1;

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

/// Every event of a Report, declared once here: X(name, parameters,
/// arguments), each with its contract above it. From this list Report gets a
/// virtual function that does nothing, QuietReport and ForwardReport (below)
/// pass it over and on, and ReportLog (cli/displays.h) writes it down on a
/// worker's thread and tells it again on the printer's (cli/report_log.cc).
/// To add an event: add its line here, and show it in the displays that show
/// it (cli/report_dos.cc, cli/report_json.cc); nothing else. Its values are
/// written down as they lie in memory, but for texts (const char *) and the
/// texts inside HeaderInfo and SalvageSummary: a value of another type that
/// points to memory needs a put and a get of its own in cli/report_log.cc.
#define TAMOZ_REPORT_EVENTS(X)                                                                        \
    /* Before the file is opened. */                                                                  \
    X(file_begin, (const char *name), (name))                                                         \
    X(cannot_open, (), ())                                                                            \
    /* No archive header within the scanned range. */                                                 \
    X(no_archive, (), ())                                                                             \
    /* The first header's position: 0 a plain archive, 128 behind a prefix, anything else behind a */ \
    /* program. */                                                                                    \
    X(archive_found, (int64_t start), (start))                                                        \
    /* Found by the header reader, before the header's row: a level-2 header's extended headers run */ \
    /* past the header; a header level above 2. */                                                    \
    X(header_broken, (), ())                                                                          \
    X(level_unsupported, (int level), (level))                                                        \
    /* With /V, the check of a good header's data, before the header itself. */                       \
    X(data_checked, (const HeaderInfo &h, const DataResult &check), (h, check))                       \
    /* Every header read but the end marker, with the reader's status (0: good). */                   \
    X(header, (int status, const HeaderInfo &h), (status, h))                                         \
    /* The walk stopped at a bad header (not for an unsupported level). */                            \
    X(broken, (int status), (status))                                                                 \
    /* The walk reached its end at `end`; marker: on an end marker in the file (else the file ended */ \
    /* where the next header would begin, or before). */                                              \
    X(walk_end, (int64_t end, bool marker), (end, marker))                                            \
    /* That end lies beyond the end of the file. */                                                   \
    X(beyond_end, (), ())                                                                             \
    /* A slow look through the dust is about to begin: what was told so far is shown first. */        \
    X(slow_step, (), ())                                                                              \
    X(dust, (DustAction action, int64_t size, int64_t end), (action, size, end))                      \
    /* The memory to check entries' data with could not be had. */                                    \
    X(no_memory, (), ())                                                                              \
    /* In place of the dust: the data of `count` entries did not check. */                            \
    X(data_damaged, (long count), (count))                                                            \
    X(stamp, (StampAction action, DosStamp newest), (action, newest))                                 \
    /* With /R, an entry that the salvage found where the walk did not read: kept, or damaged on a */ \
    /* chain of entries (its check tells). */                                                         \
    X(salvage_row, (const HeaderInfo &h, const DataResult &check), (h, check))                        \
    /* Bytes from `from` up to `to` (not included) that go into no saved entry. */                    \
    X(salvage_lost, (int64_t from, int64_t to), (from, to))                                           \
    /* An entry kept with its header mended (`mends`: Mend values or'ed), in the copy alone. */       \
    X(salvage_mended, (const HeaderInfo &h, unsigned mends), (h, mends))                              \
    /* An entry whose header reads in the bytes lost, its data damaged: lost by name. */              \
    X(salvage_lost_entry, (const HeaderInfo &h), (h))                                                 \
    X(salvage_end, (const SalvageSummary &summary), (summary))

/// Passes over the values of an event that a report does not show.
template <typename... Values>
inline void pass_over(const Values &...) {}

/// What the check and repair of a file tells, event by event, in the order
/// in which it finds things. Each event does nothing unless a report shows it.
class Report {
  public:
    virtual ~Report() = default;
#define TAMOZ_REPORT_VIRTUAL(name, parameters, arguments) \
    virtual void name parameters { pass_over arguments; }
    TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_VIRTUAL)
#undef TAMOZ_REPORT_VIRTUAL
};

/// A report that tells nothing: for a reader's tries that are no findings.
class QuietReport : public Report {};

/// Tells every event on to another report, for a report that looks at some
/// of them on the way.
class ForwardReport : public Report {
  public:
    explicit ForwardReport(Report &to) : to_(to) {}
#define TAMOZ_REPORT_FORWARD(name, parameters, arguments) \
    void name parameters override { to_.name arguments; }
    TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_FORWARD)
#undef TAMOZ_REPORT_FORWARD

  protected:
    Report &to_;
};
