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

/// The processors that this program may run on (at least 1).
int processor_count();

/// Takes the character set from the environment's locale; returns its name
/// ("UTF-8", "SHIFT_JIS", "ANSI_X3.4-1968", ...).
const char *locale_setup();

/// The platform the banner names ("POSIX systems").
extern const char platform_credit[];
