#include "cli/names.h"

#include <string.h>

#include <string>

#include "platform/text.h"

static bool utf8_output = false, terminal_output = false;
static std::string shown, converted;  // reused: their memory is taken once

void set_name_display(bool utf8, bool terminal) {
    utf8_output = utf8;
    terminal_output = terminal;
}

static bool valid_utf8(const unsigned char *s) {
    while (*s) {
        unsigned c = *s++;
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return false;
        unsigned first = *s;
        for (int i = 0; i < more; ++i, ++s)
            if ((*s & 0xC0) != 0x80) return false;
        if ((c == 0xE0 && first < 0xA0) || (c == 0xED && first > 0x9F) || (c == 0xF0 && first < 0x90) ||
            (c == 0xF4 && first > 0x8F))
            return false;  // overlong forms, surrogates, beyond U+10FFFF
    }
    return true;
}

const char *shown_file_name(const char *name) {
    if (!terminal_output) return name;
    shown.assign(name);
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown.c_str();
}

const char *shown_entry_name(const char *name) {
    if (utf8_output && !valid_utf8(reinterpret_cast<const unsigned char *>(name)) &&
        cp932_to_utf8(name, strlen(name), converted))
        name = converted.c_str();
    return shown_file_name(name);
}
