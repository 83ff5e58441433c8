// More files in work at once (--jobs N): N worker threads open, walk, check,
// cut and stamp files, each in an ArchiveContext of its own, and write down
// what they find (ReportLog); this thread ends every turn in argument order:
// it tells the display each file's report, ends the line, counts the file and
// makes its class move, as the run with one job does, so that the output, the
// moves and every decision are the same whatever N.
//
// What one file's turn can change for a later one is kept in that order. The
// opens of the files go through a gate (ArchiveContext::gate) that admits
// them in argument order, each with what its name would open once every turn
// before it has ended:
// - a file that a turn before it still has in work (the same file, by its
//   identity, whatever the name) is opened again once that turn has ended;
// - a name that does not open while turns before it are in work is tried
//   again once they have ended (a class move may yet put a file there; on
//   Windows an open file is shared with no other open for writing), and then
//   once more while no other name is opened;
// - a file that was opened while the turn of the same file ended is opened
//   again (the open may have seen it before its cut);
// - where an open file cannot be moved (Windows), a class move is made while
//   no name is being opened.
// Before a walk of /S reads directories, every turn before it ends when class
// moves can change what the walk finds (jobs_settle). A worker writes no more
// than a bounded amount of report ahead of the printer, and no more than 8 N
// turns are held at once.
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
