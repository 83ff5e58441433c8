// Extension classes and the class move.
#pragma once

#include "platform/fs.h"

class RunReport;

/// Per class: its head (the directory's name), its extensions, an empty
/// string; an empty head ends the table.
extern const char *const class_table[];

/// The class of a file once an entry with the extension ext (as HeaderInfo
/// holds it) is read, where `chosen` was chosen by the entries before (its head
/// in class_table, or nullptr): the first class in table order that holds an
/// entry's extension wins over every later one.
const char *const *select_class(const char *const *chosen, const char ext[4]);

/// The heads of the classes (the names of their directories), ended by nullptr.
const char *const *class_heads();

/// With /E and a class chosen (report.selected_class), moves the file into
/// the class directory, never replacing a file, and tells report (which knows
/// how the file's line ended). The directory stands below the current one, or
/// with beside beside the file. id: the file that was processed. True when the
/// report shows a line for it: the move was made (with /N: would be), or it
/// was refused for another reason than a missing class directory.
bool move_to_class(const char *arg, FileId id, bool beside, RunReport &report);

/// True for the one refusal that is not said: the class directory does not
/// exist (not making it is how a user says "do not sort this class").
bool move_refusal_is_silent(const char *error);
