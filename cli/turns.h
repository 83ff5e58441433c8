// A run's turns: one for each argument, in order. Each begins with the page
// check, and a file's turn processes the file and then ends it: the line's
// end, the counts, the class move. Turns is how the run loop gives them; one
// job (below) takes each as it comes, more jobs (cli/jobs.h) process files
// on workers and end the turns in order. What both need lies here.
#pragma once

#include <memory>

#include "archive/archive.h"
#include "cli/outcome.h"

class RunReport;

/// The counts of a run, changed only as its turns end.
struct Tally {
    int lines_shown = 0;     // report lines counted since the last page break
    int transacted = 0;      // files whose result was 1
    int processed = 0;       // files processed, whatever their result
    long outcomes[OUTCOME_COUNT] = {};  // the files of each outcome
    long only_any_system = 0;           // files that hold an archive that /X alone reads
    long directories_unread = 0;        // directories below that /S could not read
    long lists_unread = 0;              // lists of --files-from not read to their end
    int status = 0;                     // the largest outcome_status of the files, at least 1 after the two above
};

/// What the processing of a file found, for the end of its turn: its result
/// (as process_archive gives it), its facts and its class.
struct FileOutcome {
    int rc = 0;
    FileFacts facts;
    const char *const *head = nullptr;  // the class its good headers chose (its head in class_table), or nullptr
};

/// Processes the file, telling report all it finds (on the thread that
/// processes it), and chooses its class from its good headers on the way.
FileOutcome process_file(ArchiveContext &c, const char *path, const ArchiveOptions &options, Report &report);

/// The page check that begins every turn: after more than a screenful of
/// counted lines, "  --more--" and a key (with /P).
void page_check(Tally &tally);

/// The end of a file's turn, once display has been told all that the
/// processing found: the line's end, the counts, the class move, the file's
/// end in the report. by_descent: /S found the file.
void end_turn(Tally &tally, const char *path, bool by_descent, const FileOutcome &outcome, RunReport &display);

/// Says text on standard error, below the report lines before it.
void say_now(const char *text);

/// The turns of a run, given in order.
class Turns {
  public:
    virtual ~Turns() = default;
    /// The page check that begins every turn, in its place among the turns.
    virtual void page_check() = 0;
    /// A file's turn: processed, then ended (end_turn).
    virtual void file(const char *path, bool by_descent) = 0;
    /// Says text on standard error in its place among the turns.
    virtual void say(const char *text) = 0;
    /// The descent of /S is about to read a directory: every turn given before
    /// that may change what it finds there (a class move, a salvage) ends
    /// first.
    virtual void settle() = 0;
    /// The last turn is given: every turn ends.
    virtual void finish() = 0;
};

/// The turns of one job: each taken as it comes, on this thread.
std::unique_ptr<Turns> one_job(Tally &tally, const ArchiveOptions &options, RunReport &display);
