// How file and entry names are shown.
#pragma once

/// utf8: the locale's character set is UTF-8; terminal: standard output is a terminal.
void set_name_display(bool utf8, bool terminal);

/// A file argument as shown: on a terminal every control byte becomes "?".
const char *shown_file_name(const char *name);

/// An entry name as shown: under UTF-8 a name that is no valid UTF-8 is taken
/// as code page 932 and converted, where it converts; then as for file names.
const char *shown_entry_name(const char *name);
