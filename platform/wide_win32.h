// What the Windows files of the platform layer share: UTF-8 inside the
// program, UTF-16 at the system call.
#pragma once

#include <cstddef>
#include <string>

/// UTF-8 to UTF-16; false for bytes that are no valid UTF-8.
bool utf8_to_wide(const char *text, size_t length, std::wstring &out);

/// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
bool wide_to_utf8(const wchar_t *text, size_t length, std::string &out);

/// The absolute "\\?\" path of a file name given in UTF-8, relative names
/// taken from the current directory. False for a name that must never be
/// opened as a file: a device (CON, NUL, COM1.txt, sub\AUX.lzh, ...), a "\\.\"
/// path, a stream ("a.lzh:x"), or a component of dots and blanks only.
bool file_path(const char *name, std::wstring &path);

/// Whole seconds since 1970 UTC, rounded down, of a FILETIME's count of
/// 100 ns steps since 1601.
long long unix_of_filetime(unsigned long long ticks);
