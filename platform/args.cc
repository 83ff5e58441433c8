// Wildcard expansion of file arguments. All argument texts are gathered one
// after another in one memory area; the list is built once, after the last one.
#include "platform/args.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"

ByteRange lead_byte_ranges[2];
int lead_byte_range_count = 0;
bool utf8_characters = false;
void *(*args_realloc)(void *block, size_t size) = realloc;

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

static bool same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

void load_lead_bytes(const char *codeset) {
    lead_byte_range_count = 0;
    utf8_characters = codeset && (same_name(codeset, "UTF-8") || same_name(codeset, "UTF8"));
    static const char *const double_byte_sets[] = {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J"};
    for (const char *name : double_byte_sets) {
        if (codeset && same_name(codeset, name)) {
            lead_byte_ranges[0] = {0x81, 0x9F};
            lead_byte_ranges[1] = {0xE0, 0xFC};
            lead_byte_range_count = 2;
        }
    }
}

bool is_lead_byte(uint8_t byte) {
    for (int i = 0; i < lead_byte_range_count; ++i)
        if (byte >= lead_byte_ranges[i].low && byte <= lead_byte_ranges[i].high) return true;
    return false;
}

// Length of a whole UTF-8 sequence at s; 1 for a byte that begins none.
static int utf8_length(const unsigned char *s) {
    unsigned c = s[0];
    int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] > 0x8F))
        return 1;  // overlong forms, surrogates, beyond U+10FFFF
    for (int i = 1; i <= more; ++i)
        if ((s[i] & 0xC0) != 0x80) return 1;
    return more + 1;
}

int char_length(const char *s) {
    if (utf8_characters) return utf8_length(reinterpret_cast<const unsigned char *>(s));
    return is_lead_byte(static_cast<uint8_t>(*s)) && s[1] ? 2 : 1;
}

static bool same_char(const char *a, int alen, const char *b, int blen) {
    if (alen != blen) return false;
    if (alen > 1) return memcmp(a, b, static_cast<size_t>(alen)) == 0;
    return upper(*a) == upper(*b);
}

bool wildcard_match(const char *p, const char *n) {
    const char *star_p = nullptr, *star_n = nullptr;
    while (*n) {
        int plen = char_length(p), nlen = char_length(n);
        if (*p == '*') {
            star_p = ++p;
            star_n = n;
        } else if (*p && (*p == '?' || same_char(p, plen, n, nlen))) {
            p += plen;
            n += nlen;
        } else if (star_p) {
            star_n += char_length(star_n);
            n = star_n;
            p = star_p;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

size_t directory_part_length(const char *pattern) {
    size_t end = 0;
    for (const char *s = pattern; *s; s += char_length(s))
        if (fs_is_separator(*s)) end = static_cast<size_t>(s - pattern) + 1;
    return end;
}

bool holds_wildcard(const char *arg) {
    if (!strpbrk(arg, "*?")) return false;  // no byte of any character can be one then
    for (const char *s = arg; *s; s += char_length(s))
        if (*s == '*' || *s == '?') return true;
    return false;
}

// The memory area of argument texts, each ended by a zero byte.
static char *area = nullptr;
static size_t area_used = 0, area_size = 0;

[[noreturn]] static void out_of_memory() {
    static const char message[] = "Abnormal program termination\r\n";
    fputs(message, stderr);  // stderr is unbuffered: nothing to allocate
    _Exit(3);
}

static void *grow(void *block, size_t size) {
    void *bigger = args_realloc(block, size);
    if (!bigger) out_of_memory();
    return bigger;
}

// Appends the text of `length` bytes at s and, if tail is given, tail.
static void add_text(const char *s, size_t length, const char *tail = "") {
    size_t need = area_used + length + strlen(tail) + 1;
    if (need > area_size) {
        size_t size = area_size ? area_size : 128;
        while (size < need) size += size < 256 ? 256 : size;  // doubles: a pattern may match many files
        area = static_cast<char *>(grow(area, size));
        area_size = size;
    }
    memcpy(area + area_used, s, length);
    area_used += length;
    size_t tail_length = strlen(tail);
    memcpy(area + area_used, tail, tail_length + 1);
    area_used += tail_length + 1;
}

struct Search {
    const char *pattern;      // the last part of the pattern
    const char *directory;    // the directory part as typed
    size_t directory_length;
};

static void add_match(const char *name, bool is_directory, void *context) {
    Search *search = static_cast<Search *>(context);
    if (is_directory || !wildcard_match(search->pattern, name)) return;
    std::string listed;
    if (fs_listed_path(std::string(search->directory, search->directory_length).c_str(), name, listed)) {
        add_text(listed.data(), listed.size());
    } else if (search->directory_length == 0 && name[0] == '-' && name[1] == '-') {
        // A file, never a long option: the form a user gives such a name in.
        const char here[] = {'.', fs_separator, 0};
        add_text(here, 2, name);
    } else {
        add_text(search->directory, search->directory_length, name);
    }
}

// The name a text ends in, behind its directory part. Of one pattern's
// matches only the names differ, but where one was joined in another form
// (fs_listed_path) the names alone keep them in order. A separator byte is
// never part of a multi-byte character where it separates ("/" on POSIX, a
// UTF-8 name on Windows).
static const char *name_of(const char *text) {
    const char *name = text;
    for (const char *s = text; *s; ++s)
        if (fs_is_separator(*s)) name = s + 1;
    return name;
}

static int compare_texts(const void *a, const void *b) {
    return strcmp(name_of(area + *static_cast<const size_t *>(a)), name_of(area + *static_cast<const size_t *>(b)));
}

// Puts the texts from offset `first` to the end of the area in byte order.
static void sort_texts(size_t first) {
    size_t count = 0;
    for (size_t at = first; at < area_used; at += strlen(area + at) + 1) ++count;
    if (count < 2) return;
    size_t *offsets = static_cast<size_t *>(grow(nullptr, count * sizeof(size_t)));
    count = 0;
    for (size_t at = first; at < area_used; at += strlen(area + at) + 1) offsets[count++] = at;
    qsort(offsets, count, sizeof(size_t), compare_texts);
    char *sorted = static_cast<char *>(grow(nullptr, area_used - first));
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t length = strlen(area + offsets[i]) + 1;
        memcpy(sorted + used, area + offsets[i], length);
        used += length;
    }
    memcpy(area + first, sorted, used);
    free(sorted);
    free(offsets);
}

static void expand_pattern(const char *arg) {
    size_t first = area_used;
    size_t dir_length = directory_part_length(arg);
    char *directory = static_cast<char *>(grow(nullptr, dir_length + 2));
    memcpy(directory, arg, dir_length);
    directory[dir_length] = 0;
    Search search = {arg + dir_length, arg, dir_length};
    int rc = dir_each_entry(dir_length ? directory : ".", add_match, &search);
    free(directory);
    if (rc != 0 || area_used == first) {
        area_used = first;
        add_text(arg, strlen(arg));
        return;
    }
    sort_texts(first);
}

// The list of the run, kept for its whole life.
static char **list_args = nullptr;

ArgList expand_arguments(int argc, char **argv, bool expand_patterns) {
    free(list_args);  // a list built before (tests build many)
    free(area);
    list_args = nullptr;
    area = nullptr;
    area_used = area_size = 0;
    add_text(argc > 0 && argv[0] ? argv[0] : "", argc > 0 && argv[0] ? strlen(argv[0]) : 0);
    for (int i = 1; i < argc; ++i) {
        if (expand_patterns && holds_wildcard(argv[i]))
            expand_pattern(argv[i]);
        else
            add_text(argv[i], strlen(argv[i]));
    }
    area = static_cast<char *>(grow(area, area_used));  // cut back to the used size
    area_size = area_used;
    ArgList list;
    list.count = 0;
    for (size_t at = 0; at < area_used; at += strlen(area + at) + 1) ++list.count;
    list.args = list_args = static_cast<char **>(grow(nullptr, (static_cast<size_t>(list.count) + 1) * sizeof(char *)));
    int i = 0;
    for (size_t at = 0; at < area_used; at += strlen(area + at) + 1) list.args[i++] = area + at;
    list.args[i] = nullptr;
    return list;
}

// One directory of the descent: where its path ends in the descent's path, its
// identity, the identities of the class directories in it (not entered with
// /E), and its subdirectories still to be entered, the next one last. above:
// the descent's path as it was in the directory above, where this directory's
// name made the path take another form (fs_listed_path), else empty.
struct Level {
    size_t path_length;
    FileId id;
    std::vector<FileId> avoided;
    std::vector<std::string> directories;
    std::string above;
};

struct Listing {
    const char *pattern;
    std::vector<std::string> files, directories;
};

static void take_entry(const char *name, bool is_directory, void *context) {
    Listing *listing = static_cast<Listing *>(context);
    if (is_directory) listing->directories.push_back(name);
    else if (wildcard_match(listing->pattern, name)) listing->files.push_back(name);
}

// A directory's path as shown, from the path that begins its entries' paths.
static std::string directory_of(const std::string &path) { return path.empty() ? "." : path.substr(0, path.size() - 1); }

static bool is_avoided(const char *name, const char *const *avoided) {
    for (const char *const *head = avoided; head && *head; ++head)
        if (strcmp(*head, name) == 0) return true;
    return false;
}

// The descent below `root` (its path as it begins its files' paths: "" or ending
// with a separator): a loop over directory descriptors, never a recursion, so
// that no depth of a tree ends it. The identities of the directories on the
// way down are kept: none is entered twice (a directory mounted inside
// itself); nor is a class directory, by its name or by what it is (on a file
// system blind to case, "exe" is "EXE").
static long descend_tree(const std::string &root, const char *pattern, const char *const *avoided, const TreeCalls &calls) {
    FileId id;
    if (!tree_begin(root.empty() ? "." : root.c_str(), &id)) return -1;
    std::string path = root;
    std::vector<Level> levels;
    levels.push_back({path.size(), id, {}, {}, {}});
    // The directories read, and their class directories: what the files
    // found so far may change.
    std::set<std::pair<uint64_t, uint64_t>> read;
    auto key = [](const FileId &d) { return std::make_pair(d.device, d.inode); };
    long count = 0;
    bool listed = false;
    void *context = calls.context;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (!listed) {  // the directory just entered: its files, then its subdirectories
            listed = true;
            if (!read.insert(key(level.id)).second) calls.reading_again(context);
            Listing listing;
            listing.pattern = pattern;
            if (tree_entries(take_entry, &listing) != 0) {
                path.resize(level.path_length);
                if (levels.size() > 1) calls.unreadable(directory_of(path).c_str(), context);
            }
            std::sort(listing.files.begin(), listing.files.end());
            std::sort(listing.directories.rbegin(), listing.directories.rend());  // the first name last
            for (const char *const *head = avoided; head && *head; ++head) {
                FileId class_id;
                if (tree_identity(*head, &class_id)) {
                    level.avoided.push_back(class_id);
                    read.insert(key(class_id));
                }
            }
            level.directories.swap(listing.directories);
            std::string whole;
            for (const std::string &name : listing.files) {
                path.resize(level.path_length);
                if (fs_listed_path(path.c_str(), name.c_str(), whole)) {
                    calls.found(whole.c_str(), context);
                } else {
                    path += name;
                    calls.found(path.c_str(), context);
                }
                ++count;
            }
        }
        path.resize(level.path_length);
        if (level.directories.empty()) {  // done here: back to the directory above
            if (!level.above.empty()) path.swap(level.above);
            levels.pop_back();
            if (!levels.empty() && !tree_up(levels.back().id)) {
                path.resize(levels.back().path_length);
                calls.unreadable(directory_of(path).c_str(), context);
                break;
            }
            continue;
        }
        std::string name = std::move(level.directories.back());
        level.directories.pop_back();
        if (is_avoided(name.c_str(), avoided)) continue;
        if (!tree_down(name.c_str(), &id)) {
            calls.unreadable((path + name).c_str(), context);
            continue;
        }
        bool again = false;
        for (const Level &above : levels) again = again || same_file(above.id, id);
        for (const FileId &class_id : level.avoided) again = again || same_file(class_id, id);
        if (again) {  // back where it was
            if (!tree_up(level.id)) {
                calls.unreadable(directory_of(path).c_str(), context);
                break;
            }
            continue;
        }
        std::string above, listed_path;
        if (fs_listed_path(path.c_str(), name.c_str(), listed_path)) {
            above.swap(path);
            path.swap(listed_path);
        } else {
            path += name;
        }
        path += fs_separator;
        levels.push_back({path.size(), id, {}, {}, std::move(above)});
        listed = false;
    }
    tree_end();
    return count;
}

long expand_tree(const char *arg, const char *const *avoided, const TreeCalls &calls) {
    if (holds_wildcard(arg)) {
        size_t dir_length = directory_part_length(arg);
        return descend_tree(std::string(arg, dir_length), arg + dir_length, avoided, calls);
    }
    return expand_directory(arg, avoided, calls);
}

long expand_directory(const char *path, const char *const *avoided, const TreeCalls &calls) {
    if (!fs_is_directory(path)) return -1;
    std::string root = path;
    if (!root.empty() && !fs_is_separator(root.back())) root += fs_separator;
    return descend_tree(root, "*", avoided, calls);
}
