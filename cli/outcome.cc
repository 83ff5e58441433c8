#include "cli/outcome.h"

// True when a kept tail, or the dust's decision, says the last entry is damaged.
static bool damaged_dust(DustAction dust) { return dust == DUST_KEPT_CRC || dust == DUST_KEPT_SIZE; }

Outcome outcome_of(const FileFacts &f, bool not_moved) {
    if (f.refusal != REFUSED_NOTHING) return OUTCOME_LOOK;
    if (!f.archive) return f.only_any_system ? OUTCOME_LOOK : OUTCOME_NO_ARCHIVE;
    if (f.salvage_told && f.salvage == SALVAGE_SAVED) return OUTCOME_SALVAGED;
    // A level that no reader takes is another archiver's at the first header,
    // damage past it.
    bool unknown_level = f.fault == HEADER_LEVEL && f.entries == 0;
    if (f.damaged || f.beyond_end || (f.fault && !unknown_level) || (f.dust_told && damaged_dust(f.dust)))
        return OUTCOME_DAMAGED;
    bool dust_cut = f.dust_told && f.dust == DUST_CUT, stamp_set = f.stamp_told && f.stamp == STAMP_SET;
    if (unknown_level || f.only_any_system || f.no_memory || (f.dust_told && f.dust != DUST_NONE && !dust_cut) ||
        (f.stamp_told && (f.stamp == STAMP_FUTURE || f.stamp == STAMP_FAILED)) || not_moved)
        return OUTCOME_LOOK;
    return dust_cut || stamp_set ? OUTCOME_CHANGED : OUTCOME_FINE;
}

int outcome_status(Outcome outcome) {
    static const int statuses[] = {0, 0, 0, 2, 1, 2};
    static_assert(sizeof statuses / sizeof *statuses == OUTCOME_COUNT, "a status for every Outcome");
    return statuses[outcome];
}

const char *outcome_word(Outcome outcome) {
    static const char *const words[] = {"fine", "changed", "no-archive", "salvaged", "look", "damaged"};
    static_assert(sizeof words / sizeof *words == OUTCOME_COUNT, "a word for every Outcome");
    return words[outcome];
}

const char *outcome_key(Outcome outcome) {
    static const char *const keys[] = {"fine", "changed", "no_archive", "salvaged", "look", "damaged"};
    static_assert(sizeof keys / sizeof *keys == OUTCOME_COUNT, "a key for every Outcome");
    return keys[outcome];
}

const char *refusal_word(const FileFacts &facts) {
    switch (facts.refusal) {
    case REFUSED_NOTHING: return nullptr;
    case REFUSED_MISSING: return "missing";
    case REFUSED_DIRECTORY: return "directory";
    case REFUSED_READ_ONLY: return "read-only";
    case REFUSED_NOT_REGULAR: return "not a regular file";
    case REFUSED_CHANGED: return "changed";
    case REFUSED_OTHER: break;
    }
    return facts.refusal_words.c_str();
}
