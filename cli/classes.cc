#include "cli/classes.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "archive/archive.h"
#include "cli/options.h"
#include "platform/fs.h"

const char *const class_table[] = {
    "EXE", "EXE", "COM", "SYS", "BIN", "",
    "MSL", "MSL", "MMS", "MAS", "",
    "CG8", "PIC", "P2", "JPG", "GIF", "BMP", "TIF", "",
    "CG4", "MAG", "PI", "ZIM", "FAR", "",
    "WAV", "WAV", "AU", "PCM", "PC8", "",
    "MID", "MID", "RCP", "SMF", "",
    "SCR", "SCR", "",
    "DLL", "DLL", "",
    "", "",
};

const char *const *selected_class = nullptr;

void select_class() {
    for (const char *const *head = class_table; **head;) {
        if (head == selected_class) return;
        const char *const *ext = head + 1;
        for (; **ext; ++ext) {
            if (header_info.ext[0] == (*ext)[0] && strcmp(header_info.ext, *ext) == 0) {
                selected_class = head;
                return;
            }
        }
        head = ext + 1;
    }
}

// True when a component of the path is "..": its destination would lie
// outside the class directory.
static bool leaves_directory(const char *path) {
    for (const char *s = path; *s;) {
        const char *end = strpbrk(s, path_separators);
        size_t length = end ? static_cast<size_t>(end - s) : strlen(s);
        if (length == 2 && s[0] == '.' && s[1] == '.') return true;
        if (!end) break;
        s = end + 1;
    }
    return false;
}

bool move_to_class(const char *arg, bool line_open) {
    if (!options.opt_extdir || !selected_class) return false;
    if (leaves_directory(arg)) return false;
    std::string destination = std::string(*selected_class) + path_separators[0] + arg;
    if (fs_rename_noreplace(arg, destination.c_str()) != 0) return false;
    if (line_open) printf("\n");
    printf("\t\t\tmove to %s\n", *selected_class);
    return true;
}
