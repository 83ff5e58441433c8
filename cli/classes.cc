#include "cli/classes.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "archive/archive.h"
#include "cli/displays.h"
#include "cli/options.h"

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

// An extension as one number: its four bytes (up to three characters and
// zeros behind them, as HeaderInfo's ext holds them).
static uint32_t code_of(const char ext[4]) {
    uint32_t code;
    memcpy(&code, ext, 4);
    return code;
}

// The extensions of class_table by their codes, each with its class's head:
// open addressing in a table with room to spare (no extension is in two
// classes). Made before main, so that a lookup never has to ask whether it is.
static const int extension_slots = 256;
struct ExtensionSlot {
    uint32_t code;
    const char *const *head;
};
struct ExtensionIndex {
    ExtensionSlot slots[extension_slots];
};

static unsigned slot_of(uint32_t code) { return (code * 2654435761u) >> 24; }

static ExtensionIndex build_extension_index() {
    ExtensionIndex index = {};
    for (const char *const *head = class_table; **head;) {
        const char *const *ext = head + 1;
        for (; **ext; ++ext) {
            char padded[4] = {0, 0, 0, 0};
            memcpy(padded, *ext, strlen(*ext));
            unsigned slot = slot_of(code_of(padded));
            while (index.slots[slot].head) slot = (slot + 1) % extension_slots;
            index.slots[slot] = {code_of(padded), head};
        }
        head = ext + 1;
    }
    return index;
}

static const ExtensionIndex extension_index = build_extension_index();

// The head of the class that holds ext, or nullptr.
static const char *const *class_of(const char *ext) {
    uint32_t code = code_of(ext);
    if (code == 0) return nullptr;  // no extension is in no class
    const ExtensionSlot *slots = extension_index.slots;
    for (unsigned slot = slot_of(code); slots[slot].head; slot = (slot + 1) % extension_slots)
        if (slots[slot].code == code) return slots[slot].head;
    return nullptr;
}

const char *const *select_class(const char *const *chosen, const char ext[4]) {
    // Heads lie in class_table in table order: an earlier class is a lower address.
    const char *const *head = class_of(ext);
    return head && (!chosen || head < chosen) ? head : chosen;
}

// The heads of class_table in table order, then nullptr.
struct Heads {
    const char *names[16];
};

static Heads list_heads() {
    Heads heads = {};
    int n = 0;
    for (const char *const *head = class_table; **head;) {
        heads.names[n++] = *head;
        while (**++head) {
        }
        ++head;
    }
    return heads;
}

static const Heads heads = list_heads();

const char *const *class_heads() { return heads.names; }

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
    case MOVE_OTHER_DEVICE: return "other-device";
    case MOVE_FAILED: break;
    }
    return fs_error_text();
}

void ClassChoice::header(int status, const HeaderInfo &h) {
    if (status == 0) head = select_class(head, h.ext);
    to_.header(status, h);
}

bool move_to_class(const char *arg, FileId id, const char *const *chosen, bool beside, RunReport &report,
                   bool *refused) {
    *refused = false;
    if (!options.opt_extdir || !chosen) return false;
    const char *head = *chosen;
    std::string dir = head, name = arg;
    if (beside) {  // dir/EXE/A.LZH for dir/A.LZH
        size_t last = 0;
        for (size_t i = 0; arg[i]; ++i)
            if (fs_is_separator(arg[i])) last = i + 1;
        dir = std::string(arg, last) + head;
        name = arg + last;
    }
    std::string destination = dir + fs_separator + name;
    // Without /S the class directory lies in the current directory: a path
    // that leaves it, or that begins at a root or a drive, has no place below it.
    const char *error = !beside && (leaves_directory(arg) || !fs_is_relative(arg))
                            ? "outside"
                            : move_error(fs_move_into(dir.c_str(), name.c_str(), arg, id, options.opt_dry_run != 0));
    // The class directory is there, but not the directory inside it that the
    // argument's own directory part names.
    if (error && strcmp(error, "no-directory") == 0 && fs_is_directory(dir.c_str())) error = "no-subdirectory";
    report.class_move(head, destination.c_str(), error);
    *refused = error && !move_refusal_is_silent(error);
    return !move_refusal_is_silent(error);
}

bool move_refusal_is_silent(const char *error) { return error && strcmp(error, "no-directory") == 0; }
