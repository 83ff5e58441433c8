// Extension classes and the class move.
#pragma once

/// Per class: its head (the directory's name), its extensions, an empty
/// string; an empty head ends the table.
extern const char *const class_table[];

/// The class chosen for the file at hand (its head in class_table), or nullptr.
extern const char *const *selected_class;

/// Lets the entry just read choose its class: the first class in table order
/// that holds its extension wins over every later one.
void select_class();

/// With /E and a class selected, moves the file into the class directory,
/// never replacing a file. line_open: the report line ended with "\r".
bool move_to_class(const char *arg, bool line_open);
