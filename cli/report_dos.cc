// The console report: the file's name in 20 columns, where the archive was
// found, 26 columns for the dust, the stamp; the /A2 table; the closing count.
#include <stdio.h>
#include <string.h>

#include "cli/classes.h"
#include "cli/displays.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "cli/turns.h"
#include "platform/console.h"

static bool listing() { return options.opt_all == '2'; }

void DosReport::file_begin(const char *name) {
    write_padded_file_name(name, 20);
}

// Fixed texts, written as they are.
static void say(const char *text) { console_write(text, strlen(text)); }

void DosReport::cannot_open() { say("   can't open     "); }

void DosReport::archive_found(int64_t start) {
    // Start 0 gives ":", 128 gives "m", and another offset such as 5000 gives "e". The three marks
    // are equally wide, so the column behind them stays in place.
    say(start == 128 ? "m  " : start != 0 ? "e  " : ":  ");
    if (listing())
        console_printf("\n STARTp DATAp  NEXTp  ORG    ARC  OsLvTy CRC EXT  DATE   TIME  \n"
                       " ------+------+------+------+------+---+----+---+------+------+\n");
}

void DosReport::header_broken() { console_printf("Header broken?"); }

void DosReport::level_unsupported(int level) { console_printf("header level %d is no support", level); }

// A row of the /A2 table: the header's fields, then its check and a mark, where given.
static void print_row(const HeaderInfo &h, const char *check, const char *mark) {
    // The widths are minimums: a number of more than seven digits shifts the rest of its row but
    // is not cut.
    console_printf("%7lld%7lld%7lld%7lld%7lld %c%d%c %04X ", static_cast<long long>(h.startp),
                   static_cast<long long>(h.datap), static_cast<long long>(h.nextp),
                   static_cast<long long>(h.org_size), static_cast<long long>(h.arc_size),
                   static_cast<unsigned char>(shown_field_char(h.os_id)), h.level,
                   static_cast<unsigned char>(shown_field_char(h.method_char)), h.crc);
    write_padded_extension(h.ext, 3);  // as the name beside it is shown
    say(" ");
    print_stamp("%02ld%02ld%02ld %02ld%02ld%02ld ", h.stamp);
    // A header may come without a name; "%s" must not be given a null pointer.
    console_printf("%2d:%s", h.name_len, h.name ? shown_entry_name(h.name) : "(null)");
    if (check) console_printf("  [%s]", check);
    say(mark);
    say("\n");
}

// A check's word for the /A2 row, with the compressed bytes that the data
// left unused where they are more than encoders leave.
static std::string row_check_text(const DataResult &check, const HeaderInfo &h) {
    std::string text = check_word(check, h);
    if (!size_unexplained(h, check)) return text;
    char more[64];
    long long unused = static_cast<long long>(unused_bytes(h, check));
    if (unused > 0)
        snprintf(more, sizeof more, ", %lld %s unused", unused, unused == 1 ? "byte" : "bytes");
    else
        snprintf(more, sizeof more, ", %lu %s unused", static_cast<unsigned long>(check.commands_left),
                 check.commands_left == 1 ? "command" : "commands");
    return text + more;
}

void DosReport::header(int, const HeaderInfo &h) {
    if (listing()) print_row(h, row_check_ ? row_check_text(*row_check_, h).c_str() : nullptr, "");
    row_check_ = nullptr;
}

void DosReport::salvage_row(const HeaderInfo &h, const DataResult &check) {
    if (!listing()) return;
    if (!line_ended_) say("\n");  // the file's line ends above the rows that the salvage found
    line_ended_ = true;
    print_row(h, row_check_text(check, h).c_str(), " [past the damage]");
}

// What the salvage did, in plain words.
static std::string salvage_text(const SalvageSummary &s) {
    std::string file = s.file ? shown_file_name(s.file) : "";
    char text[160];
    switch (s.result) {
    case SALVAGE_NOTHING: return "nothing could be saved";
    case SALVAGE_EXISTS: return "not saved: a file " + file + " is there";
    case SALVAGE_CHANGED: return "not saved: another program changed the file meanwhile";
    case SALVAGE_FAILED: return "not saved into " + file + ": " + s.error;
    case SALVAGE_IN_CONTAINER: return "not saved: the archive lies inside another kind of file";
    case SALVAGE_SAVED: break;
    }
    snprintf(text, sizeof text, "%s %ld %s", options.opt_dry_run ? "would save" : "saved", s.entries,
             s.entries == 1 ? "entry" : "entries");
    std::string said = text;
    if (s.mended) {
        snprintf(text, sizeof text, " (%ld with mended %s)", s.mended, s.mended == 1 ? "header" : "headers");
        said += text;
    }
    if (s.unchecked) {
        snprintf(text, sizeof text, " (%ld not checked: method not decoded)", s.unchecked);
        said += text;
    }
    said += " into " + file + ", ";
    if (s.lost_bytes == 0) {
        said += "nothing lost";
    } else {
        snprintf(text, sizeof text, "%lld %s lost", static_cast<long long>(s.lost_bytes), s.lost_bytes == 1 ? "byte" : "bytes");
        said += text;
    }
    if (s.stamp == STAMP_FUTURE) said += "; the newest entry's time lies in the future: not given to it";
    return said;
}

// Turned into text at once, because the summary's pointers need not outlive the call, and kept
// because the file's line is still being written.
void DosReport::salvage_end(const SalvageSummary &summary) { salvage_ = salvage_text(summary); }

// The entries lost by name: the first few, then how many more.
static const long lost_names_shown = 5;

void DosReport::salvage_lost_entry(const HeaderInfo &h) {
    if (lost_entries_++ >= lost_names_shown) return;
    if (!lost_.empty()) lost_ += ", ";
    lost_ += std::string(h.name ? shown_entry_name(h.name) : "(no name)") + " (" +
             grouped(static_cast<long long>(h.org_size)) + (h.org_size == 1 ? " byte" : " bytes") +
             " of data damaged)";
}

// Damaged entries get a line each below the file's line, the first of them:
// an archive can hold a great many.
static const size_t damaged_lines_shown = 100;

// What the check found, in plain words.
static std::string fault_text(const DataResult &c, const HeaderInfo &h) {
    char text[256];
    unsigned long long produced = c.produced;
    long long original = static_cast<long long>(h.org_size);
    switch (c.check) {
    case DATA_CRC: snprintf(text, sizeof text, "%s", c.detail); break;
    case DATA_SHORT:
        if (c.unreadable)
            snprintf(text, sizeof text, "%s after %llu of %lld bytes", c.detail, produced, original);
        else
            snprintf(text, sizeof text, "data ends early: %llu of %lld bytes", produced, original);
        break;
    case DATA_MALFORMED: snprintf(text, sizeof text, "malformed data after %llu of %lld bytes: %s", produced, original, c.detail); break;
    case DATA_LONG: snprintf(text, sizeof text, "more data than the original size of %lld bytes", original); break;
    default: text[0] = 0; break;
    }
    return text;
}

void DosReport::data_checked(const HeaderInfo &h, const DataResult &check) {
    // Copied, since row reads the check after this call has returned, when the caller's object may
    // be gone.
    check_ = check;
    row_check_ = &check_;
    if (!is_damage(check.check))
        return;
    // Past the limit entries are only counted, which bounds the memory that a badly damaged
    // archive takes.
    if (damaged_.size() < damaged_lines_shown)
        damaged_.push_back(std::string("\t\t\t") + (h.name ? shown_entry_name(h.name) : "(no name)") + ": " +
                           fault_text(check, h) + "\n");
    ++damaged_count_;
}

void DosReport::broken(int status) { console_printf("broken file? (%d)", status); }

void DosReport::beyond_end() { console_printf("-? internal error or broken archive"); }

// The line so far has no line end yet; flushing shows it before the wait.
void DosReport::slow_step() { console_flush(); }

void DosReport::dust(DustAction action, int64_t size, int64_t end) {
    long long dust = size - end;
    switch (action) {
    case DUST_NONE: say("                          "); break;  // 26 blanks
    case DUST_CUT: console_printf("%8lld -%8lld =%6lld", static_cast<long long>(size), static_cast<long long>(end), dust); break;
    case DUST_KEPT_LARGE: console_printf("ish?  %6lld Bytes over   ", dust); break;
    case DUST_KEPT_ARCHIVE: console_printf("lzh?  %6lld Bytes over   ", dust); break;
    case DUST_KEPT_PROGRAM: console_printf("exe?  %6lld Bytes over   ", dust); break;
    case DUST_CUT_FAILED: console_printf("can't cut %6lld Bytes    ", dust); break;
    case DUST_KEPT_CRC: console_printf("crc?  %6lld Bytes over   ", dust); break;
    case DUST_NO_END_MARKER: say("end?  no end marker       "); break;  // padded to 26
    case DUST_KEPT_OTHER_ARCHIVE: console_printf("arc?  %6lld Bytes over   ", dust); break;
    case DUST_IN_CONTAINER: say("in ?  not a program       "); break;  // padded to 26
    case DUST_KEPT_SIZE: console_printf("siz?  %6lld Bytes over   ", dust); break;
    }
}

// Padded to the 26 columns of the dust texts, as is the count of damaged entries below.
void DosReport::no_memory() { say("no memory for the check   "); }

void DosReport::data_damaged(long count) { console_printf("data? %6ld damaged      ", count); }

void DosReport::stamp(StampAction action, DosStamp newest) {
    switch (action) {
    case STAMP_SET: print_stamp("    %02ld-%02ld-%02ld %02ld:%02ld:%02ld ", newest); break;
    case STAMP_FUTURE: console_printf("   future timestamp !? "); break;
    case STAMP_FAILED: console_printf("   can't set timestamp "); break;
    case STAMP_READ_ONLY: say("   read-only: not changed"); break;
    // Nothing is printed for these two; the column stays empty.
    case STAMP_UNCHANGED:
    case STAMP_OFF: break;
    }
}

void DosReport::banner() { console_printf("%s  for %s\n", banner_text, platform_credit); }

int DosReport::line_end(bool open) {
    line_open_ = open;
    if (!line_ended_) say(open ? "\r" : "\n");
    int below = static_cast<int>(damaged_.size());
    for (const std::string &line : damaged_) say(line.c_str());
    if (damaged_count_ > static_cast<long>(damaged_.size())) {
        console_printf("\t\t\tand %ld more damaged entries\n", damaged_count_ - static_cast<long>(damaged_.size()));
        ++below;
    }
    if (!salvage_.empty()) {
        console_printf("\t\t\t%s\n", salvage_.c_str());
        ++below;
    }
    if (lost_entries_) {
        console_printf("\t\t\tlost: %s", lost_.c_str());
        if (lost_entries_ > lost_names_shown) console_printf(" and %ld more", lost_entries_ - lost_names_shown);
        console_printf("\n");
        ++below;
    }
    lost_.clear();
    lost_entries_ = 0;
    damaged_.clear();
    damaged_count_ = 0;
    row_check_ = nullptr;
    salvage_.clear();
    line_ended_ = false;
    return below;
}

void DosReport::class_move(const char *head, const char *, const char *error) {
    // The refusals left out here still reach the JSON report, which records whatever error it is
    // given.
    if (move_refusal_is_silent(error)) return;
    // After "\r" the cursor still stands on the file's line; the newline keeps that line and puts
    // the move below it.
    if (line_open_) console_printf("\n");
    if (error)
        console_printf("\t\t\tnot moved to %s: %s\n", head, move_refusal_words(error));
    else
        console_printf("\t\t\tmove to %s\n", head);
}

void DosReport::closing(const Tally &tally) {
    console_printf("\t\t\t\t\ttransact/total : %2d / %2d\t\n", tally.transacted, tally.processed);
    if (options.opt_dry_run) console_printf("dry run (/N): nothing was changed\n");
}
