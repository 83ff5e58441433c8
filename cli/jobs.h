// More files in work at once (--jobs N): N worker threads open, walk, check,
// cut and stamp files, each in an ArchiveContext of its own, and write down
// what they find (ReportLog); this thread ends every turn in argument order:
// it tells the display each file's report, ends the line, counts the file and
// makes its class move, as the run with one job does, so that the output, the
// moves and every decision are the same whatever N.
//
// What one file's turn can change for a later one is kept in that order.
// Each worker first looks at what its turn's name names (the file's identity,
// without opening it) and tells the turns after it; once every turn before it
// has done so, its file waits for the end of
// - the last turn before it with the same file (by whatever name), and of
// - the last turn before it that waits for all turns before it,
// and it waits itself for every turn before it when, while class moves or
// salvages are made, its name names no file (one may yet put a file there) or
// a file that a turn before it has too (whose move may take the name away,
// and a later move give it to another file).
// Only a class move (made here, in order, as the turns end) and a salvage's
// new file change what a name names; a salvage looks whether its new file's
// name is taken, and gives it that name, once every turn before it has ended
// (ArchiveContext::before_naming). Before a walk of /S reads directories,
// every turn before it ends when these can change what the walk finds
// (jobs_settle). A
// worker writes no more than a bounded amount of report ahead of the printer,
// and no more than 8 N turns are held at once.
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

/// Says text on standard error in its place among the turns (the report
/// before it written out first).
void jobs_say(const char *text);

/// Ends every turn given so far.
void jobs_settle();

/// Ends every turn and stops the workers.
void jobs_finish();
