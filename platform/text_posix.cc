// Text conversion through the C library's iconv; widths through wcwidth.
#include "platform/text.h"

#include <iconv.h>
#include <string.h>
#include <wchar.h>

// Converts code page 932 text to UTF-8 and measures UTF-8 text in terminal columns. Both
// conversions share one iconv descriptor, opened on first use and kept for the run, so they must
// not overlap. Each call resets it, so that state left by a failed conversion cannot affect the
// next text.
static iconv_t cp932_converter() {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv(converter, nullptr, nullptr, nullptr, nullptr);
    return converter;
}

bool cp932_to_utf8(const char *text, size_t length, std::string &out) {
    iconv_t converter = cp932_converter();
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Three bytes of output per input byte suffice, as for half-width katakana; the extra four
    // keep out[0] usable when length is 0.
    out.resize(length * 3 + 4);
    char *in = const_cast<char *>(text), *to = &out[0];
    size_t in_left = length, out_left = out.size();
    if (iconv(converter, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - out_left);
    return true;
}

void cp932_to_utf8_replacing(const char *text, size_t length, std::string &out) {
    static const char replacement[] = "\xEF\xBF\xBD";
    iconv_t converter = cp932_converter();
    out.resize(length * 3 + 4);
    char *in = const_cast<char *>(text), *to = &out[0];
    size_t in_left = length, out_left = out.size();
    // iconv advances both pointers up to the byte it stops at, so text converted before that is
    // kept. With no converter, every byte is replaced, ASCII included.
    while (in_left > 0) {
        if (converter != reinterpret_cast<iconv_t>(-1) &&
            iconv(converter, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1))
            break;
        // A byte that starts no character (or an incomplete one at the end): U+FFFD for it.
        memcpy(to, replacement, 3);
        to += 3;
        out_left -= 3;
        ++in;
        --in_left;
        if (converter != reinterpret_cast<iconv_t>(-1)) iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - out_left);
}

int display_width(const char *utf8) {
    const char *s = utf8;
    while (*s && static_cast<unsigned char>(*s) < 0x80) ++s;  // ASCII: one column a byte (controls show as "?")
    if (!*s) return static_cast<int>(s - utf8);
    int width = 0;
    mbstate_t state = {};
    size_t left = strlen(utf8);
    while (left > 0) {
        wchar_t wc;
        // Decodes by the current locale, so the width of non-ASCII text depends on LC_CTYPE.
        size_t n = mbrtowc(&wc, utf8, left, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // The state is unspecified after an invalid sequence, so it is cleared before going on
            // one byte later.
            state = mbstate_t();
            n = 1;
            ++width;
        } else {
            if (n == 0) n = 1;
            int w = wcwidth(wc);
            width += w < 0 ? 1 : w;
        }
        utf8 += n;
        left -= n;
    }
    return width;
}
