// Conversion of text between character sets.
#pragma once

#include <cstddef>
#include <string>

/// Converts code page 932 (Shift_JIS) text to UTF-8 into out. False, with out
/// unspecified, when the bytes are no valid code page 932 text or the
/// conversion is not available.
bool cp932_to_utf8(const char *text, size_t length, std::string &out);
