// The run's displays: what process_archive tells about each file, and what
// the run loop adds (the line's end, the class move, the closing count).
#pragma once

#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli/outcome.h"

struct Tally;

class RunReport : public Report {
  public:
    virtual void banner() = 0;
    /// The file's line ends; open: its result was 0 and /A is off. Returns
    /// the count of lines printed below it (the damaged entries, the salvage).
    virtual int line_end(bool open) = 0;
    /// With /E and a class, the move into the class directory. error: why it
    /// was not made ("exists", "no-directory", "no-subdirectory", "outside",
    /// "link", "changed", "other-device", or the system's words), nullptr
    /// when it was made (or would be, with /N).
    virtual void class_move(const char *head, const char *destination, const char *error) = 0;
    /// Everything about the file has been told: process_archive's result and
    /// the facts it found, the file's class (nullptr for none), and what the
    /// run judged became of it.
    virtual void file_end(int result, const FileFacts &facts, const char *head, Outcome outcome) = 0;
    /// The last file has ended: the run's counts.
    virtual void closing(const Tally &tally) = 0;
};

/// The console report: fixed columns, as the DOS program printed it.
class DosReport : public RunReport {
  public:
    void file_begin(const char *name) override;
    void cannot_open() override;
    void archive_found(int64_t start) override;
    void header_broken() override;
    void level_unsupported(int level) override;
    void header(int status, const HeaderInfo &h) override;
    void broken(int status) override;
    void beyond_end() override;
    void slow_step() override;
    void dust(DustAction action, int64_t size, int64_t end) override;
    void data_checked(const HeaderInfo &h, const DataResult &check) override;
    void no_memory() override;
    void data_damaged(long count) override;
    void stamp(StampAction action, DosStamp newest) override;
    void salvage_row(const HeaderInfo &h, const DataResult &check) override;
    void salvage_lost_entry(const HeaderInfo &h) override;
    void salvage_end(const SalvageSummary &summary) override;
    void banner() override;
    int line_end(bool open) override;
    void class_move(const char *head, const char *destination, const char *error) override;
    void file_end(int, const FileFacts &, const char *, Outcome) override {}
    void closing(const Tally &tally) override;

  private:
    bool line_open_ = false;
    const DataResult *row_check_ = nullptr;  // the check of the header whose row comes next
    DataResult check_;
    std::vector<std::string> damaged_;  // the lines for the damaged entries, the first of them
    long damaged_count_ = 0;
    bool line_ended_ = false;  // rows that the salvage found follow the file's line
    std::string salvage_;      // what the salvage did, for the line below the file's
    std::string lost_;         // the first of the entries lost by name, as the line below it names them
    long lost_entries_ = 0;
};

/// One JSON object per file on standard output (JSON Lines), for scripts;
/// printed as the findings arrive, so an archive of any size takes no memory.
class JsonReport : public RunReport {
  public:
    /// An entry of the salvage's lists (mended, lost by name).
    struct Listed {
        std::string name;
        bool named;
        int64_t start, packed, original;
        int level;
        unsigned mends;
    };
    void file_begin(const char *name) override;
    void cannot_open() override;
    void no_archive() override;
    void archive_found(int64_t start) override;
    void level_unsupported(int level) override;
    void header(int status, const HeaderInfo &h) override;
    void broken(int status) override;
    void walk_end(int64_t end, bool marker) override;
    void beyond_end() override;
    void slow_step() override;
    void dust(DustAction action, int64_t size, int64_t end) override;
    void data_checked(const HeaderInfo &h, const DataResult &check) override;
    void stamp(StampAction action, DosStamp newest) override;
    void salvage_row(const HeaderInfo &h, const DataResult &check) override;
    void salvage_lost(int64_t from, int64_t to) override;
    void salvage_mended(const HeaderInfo &h, unsigned mends) override;
    void salvage_lost_entry(const HeaderInfo &h) override;
    void salvage_end(const SalvageSummary &summary) override;
    void banner() override {}
    int line_end(bool) override { return 0; }
    void class_move(const char *head, const char *destination, const char *error) override;
    void file_end(int result, const FileFacts &facts, const char *head, Outcome outcome) override;
    void closing(const Tally &tally) override;

  private:
    void found(const char *kind, int64_t start);
    void header_object(const HeaderInfo &h, const DataResult *check, bool past_damage);
    void salvage_object();
    static Listed listed(const HeaderInfo &h, unsigned mends);
    const char *status_ = "ok";
    int header_status_ = 0;
    bool has_header_status_ = false;
    long rows_ = 0;
    bool walk_ended_ = false, marker_ = false, dust_known_ = false, listing_open_ = false;
    int64_t dust_ = 0;
    const char *dust_action_ = nullptr, *stamp_action_ = nullptr;
    std::string moved_to_, move_error_;
    bool moved_ = false, move_failed_ = false;
    DataResult row_check_;      // the check of the header whose row comes next,
    bool row_checked_ = false;  // where it was checked
    bool checked_ = false;              // some entry's data was checked
    long damaged_ = 0;
    bool salvaged_ = false;  // /R salvaged the file: salvage_ tells how
    SalvageSummary salvage_;
    std::string salvage_file_, salvage_error_, lost_;  // lost_: the lost ranges as JSON, behind each other
    std::vector<Listed> mended_, lost_entries_;
};

/// What process_archive tells, written down in order with copies of all it
/// points to (names, header records, check results), so that a display on
/// another thread can be told the same later (replay_report). handed_on is
/// called after every event with `events` as they stand; now: a slow step is
/// about to begin, and what was told so far should be shown first.
class ReportLog : public Report {
  public:
    std::string events;  // the events since they were last taken
    virtual void handed_on(bool /*now*/) {}

#define TAMOZ_REPORT_LOGGED(name, parameters, arguments) void name parameters override;
    TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_LOGGED)
#undef TAMOZ_REPORT_LOGGED

  private:
    template <typename... Values>
    void put_values(const Values &...values);
};

/// Tells `to` every event of `events` (as ReportLog wrote them), in order.
void replay_report(const std::string &events, Report &to);

/// A check's word, as the JSON report and the /A2 rows give it: "ok", "crc",
/// "short", "malformed", "long", "not-checked", "none" (a directory or an
/// empty entry).
const char *check_word(const DataResult &check, const HeaderInfo &h);
