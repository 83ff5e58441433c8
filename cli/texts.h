// The program's fixed texts.
#pragma once

#include <string>

/// Said on standard error when TZ names no zone that is read; %s: its value.
extern const char tz_ignored_text[];

/// Said on standard error for an argument that begins with "--" and is no
/// long name; %s: the argument, the long names, the argument.
extern const char unknown_long_option_text[];

/// Said on standard error for a file argument that names no file and looks
/// like another tool's way to ask for a check; %s: the argument, then why.
extern const char mistyped_argument_text[];

/// Said on standard error for a directory that /S cannot read; %s: its path, then why.
extern const char unreadable_directory_text[];

/// How far a file's long work is, on a terminal's standard error; %d: the
/// percentage of the file read, %s: the bytes read, the file's size (grouped).
extern const char progress_text[];

/// Said on standard error about a list of --files-from; %s: the list
/// ("standard input" for -), then why (the system's words; the longest name).
extern const char list_unreadable_text[];
extern const char list_failed_text[];
extern const char list_nul_text[];
extern const char list_long_name_text[];

extern const char banner_text[];  // without its credit and line end
extern const char usage_text_cp932[];  // the usage text as code page 932 bytes
extern const char usage_text_utf8[];   // the same text in UTF-8

/// What --help adds behind the usage text (ASCII: the same in every character set).
extern const char help_additions_text[];

/// The usage text in the locale's character set: UTF-8 there, else code page 932.
const char *usage_text();

/// Remembers the locale's character set for usage_text().
void set_text_codeset(const char *codeset);

bool text_codeset_is_utf8();

/// Why a move into a class directory was refused, in a few plain words, for
/// the error that RunReport::class_move is given; the system's own words
/// come back as they are.
const char *move_refusal_words(const char *error);

/// A count with a comma between each three digits: 23,117.
std::string grouped(long long n);
