// Extension classes and the class move.
#pragma once

#include "platform/fs.h"

class RunReport;

/// Per class: its head (the directory's name), its extensions, an empty
/// string; an empty head ends the table.
extern const char *const class_table[];

/// The class chosen for the file at hand (its head in class_table), or nullptr.
extern const char *const *selected_class;

/// Lets the entry just read choose its class: the first class in table order
/// that holds its extension wins over every later one.
void select_class();

/// The heads of the classes (the names of their directories), ended by nullptr.
const char *const *class_heads();

/// With /E and a class selected, moves the file into the class directory,
/// never replacing a file, and tells report (which knows how the file's line
/// ended). The directory stands below the current one, or with beside beside
/// the file. id: the file that was processed. True when moved (with /N: when
/// it would be).
bool move_to_class(const char *arg, FileId id, bool beside, RunReport &report);
