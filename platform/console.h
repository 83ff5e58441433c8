// Standard output, the keyboard, the clock and the locale.
#pragma once

#include <cstdint>

/// Standard output is written through at once on a terminal, fully buffered otherwise.
void console_setup();

/// True when standard output is a terminal.
bool console_is_terminal();

/// Waits for one key: from the controlling terminal without echo, without
/// Enter and with Ctrl-C as an ordinary key; without one, one byte of standard
/// input. Goes on at once at the end of input or on any error.
void console_wait_key();

/// Seconds since 1970 UTC.
int64_t clock_now();

/// Takes the character set from the environment's locale; returns its name
/// ("UTF-8", "SHIFT_JIS", "ANSI_X3.4-1968", ...).
const char *locale_setup();
