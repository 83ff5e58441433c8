/*
 * Prepares names for display: bytes that are not UTF-8 may be converted from code page 932, and on
 * a terminal control bytes give way to question marks. Both choices rest on two flags that stay
 * off until set_name_display is called. A returned pointer may lead into a shared static buffer,
 * so it must be used before the next call here, and on one thread.
 */
#include "cli/names.h"

#include <string.h>

#include <string>

#include "platform/console.h"
#include "platform/text.h"

static bool utf8_output = false, terminal_output = false;
static std::string shown, converted, field;  // reused: their memory is taken once

void set_name_display(bool utf8, bool terminal) {
    utf8_output = utf8;
    terminal_output = terminal;
}

bool valid_utf8(const char *text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        unsigned c = *s++;
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return false;
        unsigned first = *s;
        // The terminating 0 is no continuation byte, so a sequence cut short fails here before
        // anything past the end is read.
        for (int i = 0; i < more; ++i, ++s)
            if ((*s & 0xC0) != 0x80) return false;
        if ((c == 0xE0 && first < 0xA0) || (c == 0xED && first > 0x9F) || (c == 0xF0 && first < 0x90) ||
            (c == 0xF4 && first > 0x8F))
            return false;  // overlong forms, surrogates, beyond U+10FFFF
    }
    return true;
}

static bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

const char *shown_file_name(const char *name) {
    if (!terminal_output) return name;
    shown.assign(name);
    for (char &c : shown)
        if (is_control(static_cast<unsigned char>(c))) c = '?';
    return shown.c_str();
}

// Writes text and blanks behind it to `columns` columns.
static void write_padded(const char *text, int columns) {
    size_t length = strlen(text);
    int width = utf8_output ? display_width(text) : static_cast<int>(length);
    console_write(text, length);
    static const char blanks[] = "                ";
    const int most = static_cast<int>(sizeof blanks - 1);
    // A gap of 30 columns is written as 16 blanks, then 14; a gap of 0 or less writes none.
    for (int left = columns - width; left > 0; left -= most) console_write(blanks, static_cast<size_t>(left < most ? left : most));
}

void write_padded_file_name(const char *name, int columns) { write_padded(shown_file_name(name), columns); }

void write_padded_extension(const char *ext, int columns) {
    if (utf8_output && !valid_utf8(ext)) {
        cp932_to_utf8_replacing(ext, strlen(ext), converted);
        ext = converted.c_str();
    }
    write_padded(shown_field(ext), columns);
}

const char *shown_entry_name(const char *name) {
    // When the conversion fails, name still points at the original bytes, and those are shown.
    if (utf8_output && !valid_utf8(name) && cp932_to_utf8(name, strlen(name), converted)) name = converted.c_str();
    return shown_file_name(name);
}

char shown_field_char(char c) { return terminal_output && c && is_control(static_cast<unsigned char>(c)) ? '?' : c; }

const char *shown_field(const char *text) {
    if (!terminal_output) return text;
    field.assign(text);
    for (char &c : field) c = shown_field_char(c);
    return field.c_str();
}
