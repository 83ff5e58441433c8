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
// (ArchiveContext::before_naming). Before the descent of /S begins, and before
// it reads a directory again under another name (or a class directory of one
// it has read), every turn before it ends when these can change what the
// descent finds (Turns::settle). A worker writes no more than a bounded amount
// of report ahead of the printer, and no more than 8 N turns are held at once.
#pragma once

#include <memory>

#include "cli/turns.h"

/// The turns of `count` jobs (2 or more): workers process the files with
/// `options`, and the turns end in order on the thread that gives them, told
/// to display and counted in tally. names_change: the run changes what names
/// name as it goes (names_change() of cli/options.h). nullptr when not one
/// thread could be started (the run then goes on with one job).
std::unique_ptr<Turns> many_jobs(int count, bool names_change, Tally &tally, const ArchiveOptions &options,
                                 RunReport &display);
