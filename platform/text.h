// Conversion of text between character sets.
#pragma once

#include <cstddef>
#include <string>

/// Converts code page 932 (Shift_JIS) text to UTF-8 into out. False, with out
/// unspecified, when the bytes are no valid code page 932 text or the
/// conversion is not available.
bool cp932_to_utf8(const char *text, size_t length, std::string &out);

/// The same, with U+FFFD for every byte that is no code page 932 text.
void cp932_to_utf8_replacing(const char *text, size_t length, std::string &out);

/// The columns that UTF-8 text takes on a terminal: a wide character two, a
/// character that cannot be measured (or a byte of no valid sequence) one.
int display_width(const char *utf8);
