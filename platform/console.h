// Standard output, the keyboard, the clock and the locale.
#pragma once

#include <cstddef>
#include <cstdint>

/// Opens each of the standard descriptors 0, 1 and 2 that is not open on the null device, so
/// that no file opened later can take its place. Called first thing at start-up.
void console_guard_streams();

/// Standard output is written through at once on a terminal, fully buffered otherwise.
void console_setup();

/// True when standard output is a terminal.
bool console_is_terminal();

/// Writes to standard output.
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void console_write(const char *text, size_t length);

/// Writes out what standard output holds; false when anything written so far was lost.
bool console_flush();

/// From now on standard output, where it is no console, takes UTF-8 text as
/// it is, whatever the system's code page (a report that must be UTF-8, as
/// JSON must). Changes nothing where the text is written as it is anyway.
void console_keep_utf8();

/// Waits for one key: from the controlling terminal without echo, without
/// Enter and with Ctrl-C as an ordinary key; without one, one byte of standard
/// input. Goes on at once at the end of input or on any error. The terminal's
/// settings are restored also when a signal ends the program during the wait,
/// and keys still pending after the one read are discarded.
void console_wait_key();

/// Seconds since 1970 UTC.
int64_t clock_now();

/// Milliseconds since some moment before the program started, never going
/// back (setting the system's clock changes nothing): how long work runs.
int64_t clock_elapsed_ms();

/// A line that shows how far long work is, on standard error where that is
/// a terminal (a console) that rewrites a line in place: never in a file or
/// a pipe. It stands at the cursor, behind what standard output has written
/// on the line there, and is gone before anything else is written: every
/// write to standard output, and console_flush, clears it first.
/// True when standard error is such a terminal (on POSIX one whose TERM is
/// not "dumb") and standard output goes to no pipe: the program at its other
/// end may write to the same terminal (| tee, | less), where the line would
/// be written over what it shows.
bool console_can_show_progress();

/// The columns that the line may take on the terminal at the cursor (where
/// it stands, when shown) without reaching the terminal's last column, so
/// that it never wraps; 0 when there is no room or no such terminal.
int console_progress_room();

/// Shows text (printable ASCII, at most console_progress_room() columns) in
/// place of what was shown before.
void console_show_progress(const char *text);

/// Clears what was shown: the cursor stands where it stood before it.
void console_clear_progress();

/// The processors that this program may run on (at least 1).
int processor_count();

/// Takes the character set from the environment's locale; returns its name
/// ("UTF-8", "SHIFT_JIS", "ANSI_X3.4-1968", ...).
const char *locale_setup();

/// The platform the banner names ("POSIX systems").
extern const char platform_credit[];
