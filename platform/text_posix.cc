// Text conversion through the C library's iconv.
#include "platform/text.h"

#include <iconv.h>

const char platform_credit[] = "for POSIX systems";

bool cp932_to_utf8(const char *text, size_t length, std::string &out) {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    out.resize(length * 3 + 4);
    char *in = const_cast<char *>(text), *to = &out[0];
    size_t in_left = length, out_left = out.size();
    if (iconv(converter, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - out_left);
    return true;
}
