// What became of each file, judged once from its facts: the file's outcome
// in the JSON report, the count of outcomes on standard error and the exit
// status all follow from it.
#pragma once

#include "archive/archive.h"

/// What became of a file.
enum Outcome {
    OUTCOME_FINE,        // sound, and nothing to do (or only a move, made)
    OUTCOME_CHANGED,     // cut or stamped (with /N: would be)
    OUTCOME_NO_ARCHIVE,  // it holds no archive: nothing to do
    OUTCOME_SALVAGED,    // broken or damaged, and /R saved its sound entries into a new file (with /N: would)
    OUTCOME_LOOK,        // it needs a look: a kept tail, in ?, end?, can't open, not moved, a future stamp,
                         // a failed cut or stamp, a level no reader takes, an archive that /X alone reads
    OUTCOME_DAMAGED,     // damaged or broken: data?, crc?, siz?, broken file?, -?
    OUTCOME_COUNT
};

/// The outcome of a file from what process_archive found (facts) and from
/// the end of its turn: not_moved, its class move was refused (and said).
Outcome outcome_of(const FileFacts &facts, bool not_moved);

/// The exit status that the outcome asks for in the modes a script uses
/// (/V, /R, /N, --json): 0 fine, changed or no archive; 1 a look; 2 damaged
/// or salvaged. The run's status is the largest of its files'.
int outcome_status(Outcome outcome);

/// The outcome's word in the JSON report: "fine", "changed", "no-archive",
/// "salvaged", "look", "damaged".
const char *outcome_word(Outcome outcome);

/// The outcome's key in the JSON summary: its word with "_" for "-".
const char *outcome_key(Outcome outcome);

/// The refusal's word in the JSON report ("missing", "directory",
/// "read-only", "not a regular file", "changed"), or the system's words
/// that the facts hold; nullptr for a file that opened.
const char *refusal_word(const FileFacts &facts);
