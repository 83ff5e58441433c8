// Conversion of text between character sets, and the system the build is for.
#pragma once

#include <cstddef>
#include <string>

/// Converts code page 932 (Shift_JIS) text to UTF-8 into out. False, with out
/// unspecified, when the bytes are no valid code page 932 text or the
/// conversion is not available.
bool cp932_to_utf8(const char *text, size_t length, std::string &out);

/// The credit that ends the banner line: the system this build is for.
extern const char platform_credit[];
