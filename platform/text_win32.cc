// Text conversion through the Win32 code page functions.
#include "platform/text.h"

#include <windows.h>

const char platform_credit[] = "for Windows";

bool cp932_to_utf8(const char *text, size_t length, std::string &out) {
    out.clear();
    if (length == 0) return true;
    if (length > 0x7FFFFFFF) return false;
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), &wide[0], n) != n) return false;
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return false;
    out.resize(static_cast<size_t>(m));
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr) == m;
}
