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
/// two, every other character set none. Under UTF-8 a character is a whole
/// UTF-8 sequence instead.
void load_lead_bytes(const char *codeset);

bool is_lead_byte(uint8_t byte);

/// The bytes of the character at s: a double-byte character, or under UTF-8 a
/// whole UTF-8 sequence; 1 for any other byte.
int char_length(const char *s);

/// Matches name against pattern: "*" any run of characters, "?" one
/// character, letters without regard to case, a double-byte character as one.
bool wildcard_match(const char *pattern, const char *name);

/// Offset of the directory part's end: one past the last separator that is not
/// part of a multi-byte character; 0 when there is none.
size_t directory_part_length(const char *pattern);

/// True when arg holds a "*" or "?" that is not a trail byte.
bool holds_wildcard(const char *arg);

struct ArgList {
    int count;
    char **args;
};

/// Entry 0 of argv, then every argument in order, each pattern replaced in its
/// place by its matches in byte order (or kept as typed when nothing matches);
/// a match without a directory part whose name begins with "--" is given as
/// ./--name, so that it is read as a file, never as a long option.
/// Without expand_patterns every argument stays as typed. When memory runs
/// out: "Abnormal program termination" and exit status 3.
ArgList expand_arguments(int argc, char **argv, bool expand_patterns);

/// What expand_tree tells as it descends, each call given `context`.
struct TreeCalls {
    void (*found)(const char *path, void *context);       // a file it found
    void (*unreadable)(const char *path, void *context);  // a directory below that cannot be read
    /// Before it reads a directory that may have changed since the descent
    /// began: one it has read already, or a class directory of one (under
    /// another name: a directory mounted twice).
    void (*reading_again)(void *context);
    void *context;
};

/// For a pattern, calls found for every file it matches in its directory and
/// in every directory below; for a directory, for every file in it and below.
/// Directory by directory: a directory's files in byte order, then its
/// subdirectories in byte order, depth first. Symbolic links (and junctions)
/// are neither processed nor entered, whatever they lead to; hidden
/// directories, a directory already on the way down, and the directories
/// named in `avoided` (a list ended by nullptr, or nullptr), by name or by
/// identity, are not entered. A directory below that cannot be read is told
/// to unreadable, and the descent goes on. Returns the count of files found (0
/// for an empty directory, or a pattern that matches nothing), or -1 for an
/// argument that is neither a pattern nor a directory, or whose directory
/// cannot be opened.
long expand_tree(const char *arg, const char *const *avoided, const TreeCalls &calls);

/// expand_tree for a path that is no pattern, whatever its characters (a
/// name from a list, which may hold "*" or "?"): a directory is descended; -1
/// for anything else.
long expand_directory(const char *path, const char *const *avoided, const TreeCalls &calls);

/// Memory for the argument list; tests put a failing one here.
extern void *(*args_realloc)(void *block, size_t size);
