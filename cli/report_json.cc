// The JSON report: one object per file argument, then the counts.
#include <stdio.h>

#include "cli/displays.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/turns.h"
#include "platform/console.h"

// Writes a file's JSON object in pieces: file_begin opens it, and found adds where the archive
// starts and, with /A2, opens the list of headers. Rows are printed into that list as they arrive,
// so it is never held in memory. Other findings only set members, which file_end prints before it
// closes the object. The calls must therefore come in this order: file_begin, one call that leads
// to found, the rows, then file_end. Pieces after the first begin with their own comma.
static bool listing() { return options.opt_all == '2'; }

// Assigning a fresh object puts all members back to their defaults, so nothing of the file before
// leaks into this one. That includes selected_class of the base class. A new member needs a
// default value in the class to be covered.
void JsonReport::file_begin(const char *name) {
    *this = JsonReport();
    console_printf("{\"file\": ");
    json_string(name);
    console_printf(", \"path\": ");
    json_path(name);
}

// A null kind stands for a file without a usable archive. The list is opened then too and ends up
// as an empty array, so with /A2 the key is there in either case.
void JsonReport::found(const char *kind, int64_t start) {
    if (kind) {
        console_printf(", \"found\": \"%s\", \"start\": %lld", kind, static_cast<long long>(start));
    } else {
        console_printf(", \"found\": null, \"start\": null");
    }
    if (listing()) {
        console_printf(", \"headers\": [");
        listing_open_ = true;
    }
}

void JsonReport::cannot_open() {
    status_ = "cannot-open";
    found(nullptr, 0);
}

void JsonReport::no_archive() {
    status_ = "no-archive";
    found(nullptr, 0);
}

// The same three cases as the console's marks: 0 is "plain", 128 is "prefix", and another offset
// such as 5000 is "program".
void JsonReport::archive_found(int64_t start) { found(start == 0 ? "plain" : start == 128 ? "prefix" : "program", start); }

void JsonReport::level_unsupported(int level) {
    status_ = "unsupported-level";
    // The unsupported level is given out under "header_status", the key that otherwise carries a
    // broken header's status; "status" tells which of the two it is.
    header_status_ = level;
    has_header_status_ = true;
}

// The text is looked at only when present is true, so callers may pass a null pointer along with
// false.
static void string_or_null(bool present, const char *text) {
    if (present) json_string(text);
    else console_printf("null");
}

// A header as an object of the /A2 list; check: its check's word, or nullptr.
void JsonReport::header_object(const HeaderInfo &h, const DataResult *check, bool past_damage) {
    console_printf("%s{\"start\": %lld, \"data\": %lld, \"next\": %lld, \"original\": %lld, \"packed\": %lld, \"os\": ",
                   rows_++ ? ", " : "", static_cast<long long>(h.startp),
                   static_cast<long long>(h.datap), static_cast<long long>(h.nextp), static_cast<long long>(h.org_size),
                   static_cast<long long>(h.arc_size));
    char os[2] = {h.os_id, 0}, method[2] = {h.method_char, 0};
    json_string(os);
    console_printf(", \"level\": %d, \"method\": ", h.level);
    json_string(method);
    console_printf(", \"method_id\": ");
    json_string(h.method_id);
    console_printf(", \"crc\": %u, \"ext\": ", h.crc);
    json_string(h.ext);
    console_printf(", \"time\": ");
    if (h.stamp) json_stamp(h.stamp);
    else console_printf("null");
    console_printf(", \"name\": ");
    if (h.name) json_string(h.name);
    else console_printf("null");
    console_printf(", \"name_path\": ");
    if (h.name) json_path(h.name);
    else console_printf("null");
    console_printf(", \"check\": ");
    string_or_null(check != nullptr, check ? check_word(*check, h) : nullptr);
    console_printf(", \"past_damage\": %s, \"unused_bytes\": ", past_damage ? "true" : "false");
    if (check) console_printf("%lld", static_cast<long long>(unused_bytes(h, *check)));
    else console_printf("null");
    console_printf("}");
}

void JsonReport::header(int, const HeaderInfo &h) {
    if (listing()) header_object(h, row_checked_ ? &row_check_ : nullptr, false);
    row_checked_ = false;
}

void JsonReport::salvage_row(const HeaderInfo &h, const DataResult &check) {
    if (listing()) header_object(h, &check, true);
}

void JsonReport::salvage_lost(int64_t from, int64_t to) {
    // Enough for two 64-bit numbers of up to 20 characters each with the punctuation. Two calls
    // build up "[100, 250], [900, 1024]", to which salvage_object adds the outer brackets.
    char range[64];
    snprintf(range, sizeof range, "%s[%lld, %lld]", lost_.empty() ? "" : ", ", static_cast<long long>(from),
             static_cast<long long>(to));
    lost_ += range;
}

JsonReport::Listed JsonReport::listed(const HeaderInfo &h, unsigned mends) {
    return {h.name ? h.name : "", h.name != nullptr, h.startp, h.arc_size, h.org_size, h.level, mends};
}

void JsonReport::salvage_mended(const HeaderInfo &h, unsigned mends) { mended_.push_back(listed(h, mends)); }

void JsonReport::salvage_lost_entry(const HeaderInfo &h) { lost_entries_.push_back(listed(h, 0)); }

// The mended or the lost entries: each one's name and where its header begins;
// for a mended one, what was mended, its compressed size in the copy and, for
// a checksum or CRC, what the data cannot prove.
static void listed_entries(const std::vector<JsonReport::Listed> &entries, bool mended) {
    console_printf("[");
    for (size_t i = 0; i < entries.size(); ++i) {
        const JsonReport::Listed &e = entries[i];
        console_printf("%s{\"name\": ", i ? ", " : "");
        string_or_null(e.named, e.name.c_str());
        console_printf(", \"start\": %lld", static_cast<long long>(e.start));
        if (!mended) {
            console_printf(", \"original\": %lld}", static_cast<long long>(e.original));
            continue;
        }
        bool sum = e.mends & MEND_CHECKSUM, size = e.mends & MEND_SIZE;
        console_printf(", \"mended\": [%s%s%s], \"packed\": %lld, \"reminder\": ",
                       sum ? (e.level == 2 ? "\"crc\"" : "\"checksum\"") : "", sum && size ? ", " : "",
                       size ? "\"packed\"" : "", static_cast<long long>(e.packed));
        string_or_null(sum, "the data proves the sizes and the CRC; a name or time with a flipped bit cannot be told "
                            "from a sound one");
        console_printf("}");
    }
    console_printf("]");
}

void JsonReport::salvage_end(const SalvageSummary &summary) {
    salvaged_ = true;
    salvage_ = summary;
    salvage_file_ = summary.file ? summary.file : "";
    // Three results have fixed words that scripts can compare; otherwise the summary's own error
    // text is taken. An empty text means no error and is printed as null.
    salvage_error_ = summary.result == SALVAGE_EXISTS         ? "exists"
                     : summary.result == SALVAGE_CHANGED      ? "changed"
                     : summary.result == SALVAGE_IN_CONTAINER ? "container"
                     : summary.error                          ? summary.error
                                                              : "";
    salvage_.file = salvage_.error = nullptr;  // theirs: copied above
}

static const char *const stamp_words[] = {"set", "unchanged", "future", "failed", "off", "read-only"};
static_assert(sizeof stamp_words / sizeof *stamp_words == STAMP_ACTIONS, "a word for every StampAction");

// The "salvage" object: null without one.
void JsonReport::salvage_object() {
    console_printf(", \"salvage\": ");
    if (!salvaged_) {
        console_printf("null");
        return;
    }
    const SalvageSummary &s = salvage_;
    bool named = s.result != SALVAGE_NOTHING && s.result != SALVAGE_IN_CONTAINER;
    console_printf("{\"file\": ");
    string_or_null(named, salvage_file_.c_str());
    console_printf(", \"path\": ");
    if (named) json_path(salvage_file_.c_str());
    else console_printf("null");
    console_printf(", \"entries\": %ld, \"unchecked\": %ld, \"mended\": ", s.entries, s.unchecked);
    listed_entries(mended_, true);
    console_printf(", \"lost_bytes\": %lld, \"lost\": [%s], \"lost_entries\": ", static_cast<long long>(s.lost_bytes),
                   lost_.c_str());
    listed_entries(lost_entries_, false);
    console_printf(", \"stamp_action\": ");
    string_or_null(s.result == SALVAGE_SAVED, stamp_words[s.stamp]);
    console_printf(", \"error\": ");
    string_or_null(!salvage_error_.empty(), salvage_error_.c_str());
    console_printf("}");
}

const char *check_word(const DataResult &check, const HeaderInfo &h) {
    switch (check.check) {
    // An empty entry has no data that could be right or wrong, so it gets the same word as a
    // directory.
    case DATA_OK: return h.org_size == 0 ? "none" : "ok";
    case DATA_CRC: return "crc";
    case DATA_SHORT: return "short";
    case DATA_MALFORMED: return "malformed";
    case DATA_LONG: return "long";
    case DATA_NOT_CHECKED: return "not-checked";
    case DATA_NONE: break;
    }
    return "none";
}

void JsonReport::data_checked(const HeaderInfo &, const DataResult &check) {
    row_check_ = check;
    row_checked_ = true;
    checked_ = true;
    if (is_damage(check.check))
        ++damaged_;
}

void JsonReport::broken(int status) {
    status_ = "broken";
    header_status_ = status;
    has_header_status_ = true;
}

void JsonReport::walk_end(int64_t, bool marker) {
    walk_ended_ = true;
    marker_ = marker;
}

// Replaces a status set earlier for this file; the last one set is what file_end prints.
void JsonReport::beyond_end() { status_ = "truncated"; }

void JsonReport::slow_step() { console_flush(); }

void JsonReport::dust(DustAction action, int64_t size, int64_t end) {
    static const char *const names[] = {"none",         "cut",        "kept-large", "kept-archive",
                                        "kept-program", "cut-failed", "kept-crc",   "no-end-marker",
                                        "kept-other-archive", "kept-container", "kept-size"};
    static_assert(sizeof names / sizeof *names == DUST_ACTIONS, "a word for every DustAction");
    dust_known_ = true;
    dust_ = size - end;
    dust_action_ = names[action];
}

void JsonReport::stamp(StampAction action, DosStamp) { stamp_action_ = stamp_words[action]; }

void JsonReport::class_move(const char *, const char *destination, const char *error) {
    // Both texts are copied, as they are printed only in file_end, which has to come after the
    // move.
    if (error) {
        move_failed_ = true;
        move_error_ = error;
    } else {
        moved_ = true;
        moved_to_ = destination;
    }
}


void JsonReport::file_end(int result, const FileFacts &facts, const char *head, Outcome outcome) {
    if (listing_open_) console_printf("]");
    console_printf(", \"entries\": %ld, \"status\": \"%s\", \"reason\": ", facts.entries, status_);
    string_or_null(facts.refusal != REFUSED_NOTHING, refusal_word(facts));
    console_printf(", \"header_status\": ");
    if (has_header_status_) console_printf("%d", header_status_);
    else console_printf("null");
    console_printf(", \"dust\": ");
    if (dust_known_) console_printf("%lld", static_cast<long long>(dust_));
    else console_printf("null");
    console_printf(", \"dust_action\": ");
    string_or_null(dust_action_ != nullptr, dust_action_);
    console_printf(", \"newest\": ");
    if (facts.newest) json_stamp(facts.newest);
    else console_printf("null");
    console_printf(", \"stamp_action\": ");
    string_or_null(stamp_action_ != nullptr, stamp_action_);
    console_printf(", \"class\": ");
    string_or_null(head != nullptr, head);
    console_printf(", \"moved_to\": ");
    string_or_null(moved_, moved_to_.c_str());
    console_printf(", \"moved_to_path\": ");
    if (moved_) json_path(moved_to_.c_str());
    else console_printf("null");
    console_printf(", \"move_error\": ");
    string_or_null(move_failed_, move_error_.c_str());
    console_printf(", \"check\": \"%s\", \"damaged_entries\": %ld", damaged_ ? "damaged" : checked_ ? "ok" : "unchecked",
                   damaged_);
    console_printf(", \"end_marker\": %s, \"outcome\": \"%s\", \"only_any_system\": %s",
                   !walk_ended_ ? "null" : marker_ ? "true" : "false", outcome_word(outcome),
                   facts.only_any_system ? "true" : "false");
    salvage_object();
    console_printf(", \"result\": %d}\n", result);
}

// The counts, then the files of each outcome and the run's status (in the
// modes a script uses: outcome_status of the worst file).
void JsonReport::closing(const Tally &tally) {
    console_printf("{\"transacted\": %d, \"total\": %d, \"summary\": {\"files\": %d", tally.transacted,
                   tally.processed, tally.processed);
    for (int o = 0; o < OUTCOME_COUNT; ++o)
        console_printf(", \"%s\": %ld", outcome_key(static_cast<Outcome>(o)), tally.outcomes[o]);
    console_printf(", \"only_any_system\": %ld, \"directories_unread\": %ld, \"lists_unread\": %ld}, \"status\": %d}\n",
                   tally.only_any_system, tally.directories_unread, tally.lists_unread, tally.status);
}
