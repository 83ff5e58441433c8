// The lists of names given to a run (--files-from), read a piece at a time:
// a list of millions of names takes no more memory than one of them.
#pragma once

#include <string>

/// What NameList::next found.
enum ListItem {
    LIST_NAME,    // a name
    LIST_SKIPPED, // a name passed over, longer than any path: said() tells
    LIST_END,     // the list is read to its end
    LIST_FAILED,  // the list cannot be read on (a read error; a NUL byte in a list of lines): said() tells
};

class NameList {
  public:
    /// Opens the list: a file of any kind, or "-" for standard input. null:
    /// names end in NUL bytes (--null), else in line ends. failed(): why not.
    NameList(const char *list, bool null);
    ~NameList();
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;

    /// True when the list could not be opened; said() tells why.
    bool failed() const { return stream_ < 0; }

    /// The next name, taken as its bytes stand (on Windows as UTF-8), but for
    /// a line's carriage return where the name with it names nothing (a list
    /// written on Windows); empty names are passed over without a word.
    ListItem next(std::string &name);

    /// What to say on standard error about the list, a whole line.
    const std::string &said() const { return said_; }

  private:
    void say(const char *format, const char *why);
    bool finish(std::string &name) const;
    ListItem fail(const char *format, const char *why);
    std::string shown_;  // the list's name as said
    int stream_;
    char separator_;
    std::string said_;
    size_t at_ = 0, length_ = 0;
    bool ended_ = false;
    char buffer_[65536];
};
