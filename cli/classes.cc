#include "cli/classes.h"

#include <string.h>

#include <string>

#include "archive/archive.h"
#include "cli/options.h"
#include "cli/report.h"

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

bool is_class_head(const char *name) {
    for (const char *const *head = class_table; **head;) {
        if (strcmp(*head, name) == 0) return true;
        while (**++head) {
        }
        ++head;
    }
    return false;
}

// True when a component of the path is "..": its destination would lie
// outside the class directory.
static bool leaves_directory(const char *path) {
    for (const char *s = path;; ++s) {
        const char *end = s;
        while (*end && !fs_is_separator(*end)) ++end;
        if (end - s == 2 && s[0] == '.' && s[1] == '.') return true;
        if (!*end) return false;
        s = end;
    }
}

static const char *move_error(MoveResult result) {
    switch (result) {
    case MOVE_DONE: return nullptr;
    case MOVE_EXISTS: return "exists";
    case MOVE_NO_DIRECTORY: return "no-directory";
    case MOVE_LINK: return "link";
    case MOVE_CHANGED: return "changed";
    case MOVE_FAILED: break;
    }
    return fs_error_text();
}

bool move_to_class(const char *arg, FileId id, bool beside, RunReport &report) {
    if (!options.opt_extdir || !selected_class) return false;
    const char *head = *selected_class;
    std::string dir = head, name = arg;
    if (beside) {  // dir/EXE/A.LZH for dir/A.LZH
        size_t last = 0;
        for (size_t i = 0; arg[i]; ++i)
            if (fs_is_separator(arg[i])) last = i + 1;
        dir = std::string(arg, last) + head;
        name = arg + last;
    }
    std::string destination = dir + fs_separator + name;
    const char *error = !beside && leaves_directory(arg)
                            ? "outside"
                            : move_error(fs_move_into(dir.c_str(), name.c_str(), arg, id, options.opt_dry_run != 0));
    report.class_move(head, destination.c_str(), error);
    return error == nullptr;
}
