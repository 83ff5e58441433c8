// The argument list: patterns holding "*" or "?" replaced by the files they match.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteRange {
    uint8_t low, high;
};

extern ByteRange lead_byte_ranges[2];
extern int lead_byte_range_count;

/// Sets lead_byte_ranges for a character set: Shift_JIS (code page 932) has
/// two, every other character set none.
void load_lead_bytes(const char *codeset);

bool is_lead_byte(uint8_t byte);

/// Matches name against pattern: "*" any run of characters, "?" one
/// character, letters without regard to case, a double-byte character (or,
/// where file names are UTF-8, a UTF-8 sequence) as one.
bool wildcard_match(const char *pattern, const char *name);

/// Offset of the directory part's end: one past the last of path_separators
/// that is not the trail byte of a double-byte character; 0 when there is none.
size_t directory_part_length(const char *pattern);

/// True when arg holds a "*" or "?" that is not a trail byte.
bool holds_wildcard(const char *arg);

struct ArgList {
    int count;
    char **args;
};

/// Entry 0 of argv, then every argument in order, each pattern replaced in its
/// place by its matches in byte order (or kept as typed when nothing matches).
/// When memory runs out: "Abnormal program termination" and exit status 3.
ArgList expand_arguments(int argc, char **argv);

/// Memory for the argument list; tests put a failing one here.
extern void *(*args_realloc)(void *block, size_t size);
