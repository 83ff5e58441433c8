#include "cli/json.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/names.h"
#include "platform/console.h"
#include "platform/text.h"

void json_string(const char *text) {
    static std::string converted, out;  // reused: their memory is taken once
    if (!valid_utf8(text)) {
        cp932_to_utf8_replacing(text, strlen(text), converted);
        text = converted.c_str();
    }
    out.assign(1, '"');
    for (const char *s = text; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    console_write(out.data(), out.size());
}

void json_stamp(uint32_t stamp) {
    console_printf("\"%04u-%02u-%02u %02u:%02u:%02u\"", 1980 + (stamp >> 25), (stamp >> 21) & 15, (stamp >> 16) & 31,
                   (stamp >> 11) & 31, (stamp >> 5) & 63, (stamp & 31) * 2);
}
