// More files in work at once (--jobs N): N worker threads open, walk, check,
// cut and stamp files, each in an ArchiveContext of its own, and write down
// what they find (ReportLog); this thread ends every turn in argument order:
// it tells the display each file's report, ends the line, counts the file and
// makes its class move, as the run with one job does, so that the output, the
// moves and every decision are the same whatever N.
//
// What one file's turn can change for a later one is kept in that order:
// - a later file that is the same file as one still in work (by its identity,
//   whatever the name) is opened again once that one's turn has ended;
// - a name that does not open while files before it are in work is tried
//   again once they have all ended (a move may yet put a file there, or the
//   system may refuse a second open of a file that is open);
// - a name opened while a class move was made is opened again;
// - the opens are admitted in argument order, and a file opened before the
//   files ahead of it were admitted is opened again after them;
// - before a walk of /S reads directories, every turn before it ends
//   (jobs_settle), when class moves can change what it would find.
// A worker writes no more than a bounded amount of report ahead of the printer,
// and the printer takes no more than 4 N turns ahead of the one it ends.
#pragma once

#include "archive/archive.h"

class RunReport;

/// The most worker threads a run takes.
constexpr int MAX_JOBS = 64;
static_assert(MAX_JOBS + 4 <= FS_MAX_OPEN, "every worker holds a file open");

/// Starts `count` workers (2 or more), which process every file with
/// `options`; the turns end on this thread, told to `report`. False when not
/// one thread could be started (the run then goes on with one job).
bool jobs_start(int count, const ArchiveOptions &options, RunReport &report);

/// The page check that begins every turn, in its place among the turns.
void jobs_page_check();

/// A file's turn: processed by a worker, ended here in its order (end_turn).
void jobs_file(const char *path, bool found_by_walk);

/// Ends every turn given so far.
void jobs_settle();

/// Ends every turn and stops the workers.
void jobs_finish();
