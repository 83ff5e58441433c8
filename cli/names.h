// How file and entry names are shown.
#pragma once

/// utf8: the locale's character set is UTF-8; terminal: standard output is a terminal.
void set_name_display(bool utf8, bool terminal);

/// A file argument as shown: on a terminal every control byte becomes "?".
const char *shown_file_name(const char *name);

/// Writes a file argument as shown, padded with blanks to `columns` columns:
/// under UTF-8 display columns (a wide character takes two), else bytes, as
/// code page 932 counts them. A wider name is written whole.
void write_padded_file_name(const char *name, int columns);

/// An entry name as shown: under UTF-8 a name that is no valid UTF-8 is taken
/// as code page 932 and converted, where it converts; then as for file names.
const char *shown_entry_name(const char *name);

/// A header field's character or text as shown: on a terminal a control byte
/// (other than the 0 of a field never read) becomes "?".
char shown_field_char(char c);
const char *shown_field(const char *text);

/// Writes an entry's extension (the /A2 table's EXT) as the entry's name is
/// shown, padded with blanks to `columns` columns: under UTF-8 bytes that are
/// no UTF-8 are taken as code page 932 (a character cut short by the three
/// bytes becomes U+FFFD), and the columns are display columns.
void write_padded_extension(const char *ext, int columns);

/// True when the bytes are valid UTF-8.
bool valid_utf8(const char *text);
