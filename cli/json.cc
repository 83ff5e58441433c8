/*
 * Turns C strings and packed date stamps into JSON values and writes them straight to the console
 * output. Names whose exact bytes matter go through json_path, which hands valid UTF-8 to
 * json_string and encodes other bytes as base64. Text is built in static buffers, so two threads
 * must not write strings or paths at once.
 */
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

void json_path(const char *name) {
    if (valid_utf8(name)) {
        console_printf("{\"text\": ");
        json_string(name);
        console_printf("}");
        return;
    }
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static std::string out;
    out.assign("{\"bytes\": \"");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    for (size_t i = 0, n = strlen(name); i < n; i += 3) {  // base64, with its padding
        // Three bytes make 24 bits, cut into four 6-bit digits; missing bytes count as 0. The
        // single byte FF gives v = FF0000, digits 63 and 48, so "/w==".
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += i + 1 < n ? digits[v >> 6 & 63] : '=';
        out += i + 2 < n ? digits[v & 63] : '=';
    }
    out += "\"}";
    console_write(out.data(), out.size());
}

void json_stamp(uint32_t stamp) {
    // The lowest five bits count steps of two seconds: 29 prints as 58. No field is range-checked,
    // so a stamp of 0 prints 1980-00-00 00:00:00.
    console_printf("\"%04u-%02u-%02u %02u:%02u:%02u\"", 1980 + (stamp >> 25), (stamp >> 21) & 15, (stamp >> 16) & 31,
                   (stamp >> 11) & 31, (stamp >> 5) & 63, (stamp & 31) * 2);
}
