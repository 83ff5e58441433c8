// Standard output, the keyboard, the clock and the locale.
#pragma once

#include <cstddef>
#include <cstdint>

/// Standard output is written through at once on a terminal, fully buffered otherwise.
void console_setup();

/// True when standard output is a terminal.
bool console_is_terminal();

/// Waits for one key: from the controlling terminal (on Windows: the console,
/// when standard input is the console) without echo, without Enter and with
/// Ctrl-C as an ordinary key; without one, one byte of standard input. Goes on
/// at once at the end of input or on any error.
void console_wait_key();

/// Seconds since 1970 UTC.
int64_t clock_now();

/// Takes the character set from the environment's locale; returns its name
/// ("UTF-8", "SHIFT_JIS", "ANSI_X3.4-1968", ...). On Windows always "UTF-8":
/// names and texts are UTF-8 inside the program, and the output converts them.
const char *locale_setup();

/// Opens each of the standard descriptors 0, 1 and 2 that is not open on the null device, so
/// that no file opened later can take its place. Called first thing at start-up.
void console_guard_streams();
/// Writes to standard output.
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void console_write(const char *text, size_t length);
/// Writes out what standard output holds; false when anything written so far was lost.
bool console_flush();
