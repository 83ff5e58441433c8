#include "cli/lists.h"

#include <stdio.h>
#include <string.h>

#include "cli/names.h"
#include "cli/texts.h"
#include "platform/fs.h"

// No path is longer: a longer "name" is a list's bytes gone wrong (a binary
// file, a list without line ends), and would take memory without bound.
static const size_t longest_name = 1 << 20;

NameList::NameList(const char *list, bool null)
    : shown_(strcmp(list, "-") == 0 ? "standard input" : shown_file_name(list)),
      stream_(fs_stream_open(list)),
      separator_(null ? '\0' : '\n') {
    if (stream_ < 0) say(list_unreadable_text, fs_error_text());
}

NameList::~NameList() {
    if (stream_ >= 0) fs_stream_close(stream_);
}

void NameList::say(const char *format, const char *why) {
    said_.resize(strlen(format) + shown_.size() + strlen(why) + 32);
    said_.resize(static_cast<size_t>(snprintf(&said_[0], said_.size(), format, shown_.c_str(), why)));
}

// A name as it ends: a line's carriage return where the name with it names
// nothing is dropped. False for an empty name.
bool NameList::finish(std::string &name) const {
    if (separator_ == '\n' && !name.empty() && name.back() == '\r' && !fs_name_taken(name.c_str())) name.pop_back();
    return !name.empty();
}

ListItem NameList::next(std::string &name) {
    name.clear();
    said_.clear();
    bool too_long = false;
    for (;;) {
        if (at_ == length_) {
            long n = ended_ ? 0 : fs_stream_read(stream_, buffer_, sizeof buffer_);
            if (n <= 0) {
                ended_ = true;
                if (n < 0) return fail(list_failed_text, fs_error_text());
                if (too_long) break;
                return finish(name) ? LIST_NAME : LIST_END;  // the last name may have no separator behind it
            }
            at_ = 0;
            length_ = static_cast<size_t>(n);
        }
        const char *from = buffer_ + at_;
        size_t left = length_ - at_;
        const char *stop = static_cast<const char *>(memchr(from, separator_, left));
        size_t taken = stop ? static_cast<size_t>(stop - from) : left;
        if (separator_ != '\0' && memchr(from, '\0', taken)) return fail(list_nul_text, "");
        at_ += stop ? taken + 1 : taken;
        too_long = too_long || name.size() + taken > longest_name;
        if (too_long) name.clear();
        else name.append(from, taken);
        if (!stop) continue;
        if (too_long) break;
        if (finish(name)) return LIST_NAME;
    }
    char most[32];
    snprintf(most, sizeof most, "%lu", static_cast<unsigned long>(longest_name));
    say(list_long_name_text, most);
    return LIST_SKIPPED;
}

ListItem NameList::fail(const char *format, const char *why) {
    ended_ = true;
    at_ = length_;
    say(format, why);
    return LIST_FAILED;
}
