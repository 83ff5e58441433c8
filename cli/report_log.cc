// The report of a file written down on the thread that processes it, and
// told to the display on the thread that prints (cli/jobs.cc). Each event is
// its kind's byte, then its values as they lie in memory (the two threads are
// one program), texts as their length and bytes with the 0 behind them.
#include <string.h>

#include <type_traits>

#include "cli/report.h"

namespace {

enum Event : uint8_t {
    FILE_BEGIN,
    CANNOT_OPEN,
    NO_ARCHIVE,
    ARCHIVE_FOUND,
    HEADER_BROKEN,
    LEVEL_UNSUPPORTED,
    DATA_CHECKED,
    HEADER,
    BROKEN,
    WALK_END,
    BEYOND_END,
    SLOW_STEP,
    DUST,
    NO_MEMORY,
    DATA_DAMAGED,
    STAMP,
    SALVAGE_ROW,
    SALVAGE_LOST,
    SALVAGE_END,
    SALVAGE_MENDED,
    SALVAGE_LOST_ENTRY,
};

static_assert(std::is_trivially_copyable<HeaderInfo>::value && std::is_trivially_copyable<DataResult>::value &&
                  std::is_trivially_copyable<SalvageSummary>::value,
              "records are written as their bytes");

template <typename T>
void put(std::string &to, const T &value) {
    to.append(reinterpret_cast<const char *>(&value), sizeof value);
}

const uint32_t no_text = UINT32_MAX;

void put(std::string &to, const char *text) {
    uint32_t length = text ? static_cast<uint32_t>(strlen(text)) : no_text;
    put(to, length);
    if (text) to.append(text, length + 1);
}

// A header record with its name beside it: the name pointer means nothing
// on the other side.
void put(std::string &to, const HeaderInfo &h) {
    HeaderInfo copy = h;
    copy.name = nullptr;
    put<HeaderInfo>(to, copy);
    put(to, h.name);
}

// A salvage's summary with its texts beside it.
void put(std::string &to, const SalvageSummary &summary) {
    SalvageSummary copy = summary;
    copy.file = copy.error = nullptr;
    put<SalvageSummary>(to, copy);
    put(to, summary.file);
    put(to, summary.error);
}

// The events as they were written, read back one value after another.
struct Reading {
    const char *at, *end;

    template <typename T>
    T get() {
        T value;
        memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    const char *text() {
        uint32_t length = get<uint32_t>();
        if (length == no_text) return nullptr;
        const char *text = at;
        at += length + 1;
        return text;
    }
    HeaderInfo header() {
        HeaderInfo h = get<HeaderInfo>();
        h.name = text();
        return h;
    }
    SalvageSummary summary() {
        SalvageSummary s = get<SalvageSummary>();
        s.file = text();
        s.error = text();
        return s;
    }
};

}  // namespace

template <typename... Values>
void ReportLog::note(int kind, const Values &...values) {
    put(events, static_cast<Event>(kind));
    (put(events, values), ...);
    handed_on(kind == SLOW_STEP);
}

void ReportLog::file_begin(const char *name) { note(FILE_BEGIN, name); }
void ReportLog::cannot_open() { note(CANNOT_OPEN); }
void ReportLog::no_archive() { note(NO_ARCHIVE); }
void ReportLog::archive_found(int64_t start) { note(ARCHIVE_FOUND, start); }
void ReportLog::header_broken() { note(HEADER_BROKEN); }
void ReportLog::level_unsupported(int level) { note(LEVEL_UNSUPPORTED, level); }
void ReportLog::data_checked(const HeaderInfo &h, const DataResult &check) { note(DATA_CHECKED, h, check); }
void ReportLog::header(int status, const HeaderInfo &h) { note(HEADER, status, h); }
void ReportLog::broken(int status) { note(BROKEN, status); }
void ReportLog::walk_end(int64_t end, bool marker) { note(WALK_END, end, marker); }
void ReportLog::beyond_end() { note(BEYOND_END); }
void ReportLog::slow_step() { note(SLOW_STEP); }
void ReportLog::dust(DustAction action, int64_t size, int64_t end) { note(DUST, action, size, end); }
void ReportLog::no_memory() { note(NO_MEMORY); }
void ReportLog::data_damaged(long count) { note(DATA_DAMAGED, count); }
void ReportLog::stamp(StampAction action, DosStamp newest) { note(STAMP, action, newest); }
void ReportLog::salvage_row(const HeaderInfo &h, const DataResult &check) { note(SALVAGE_ROW, h, check); }
void ReportLog::salvage_lost(int64_t from, int64_t to) { note(SALVAGE_LOST, from, to); }
void ReportLog::salvage_end(const SalvageSummary &summary) { note(SALVAGE_END, summary); }
void ReportLog::salvage_mended(const HeaderInfo &h, unsigned mends) { note(SALVAGE_MENDED, h, mends); }
void ReportLog::salvage_lost_entry(const HeaderInfo &h) { note(SALVAGE_LOST_ENTRY, h); }

void replay_report(const std::string &events, Report &to) {
    Reading r = {events.data(), events.data() + events.size()};
    while (r.at < r.end) {
        switch (r.get<Event>()) {
        case FILE_BEGIN: to.file_begin(r.text()); break;
        case CANNOT_OPEN: to.cannot_open(); break;
        case NO_ARCHIVE: to.no_archive(); break;
        case ARCHIVE_FOUND: to.archive_found(r.get<int64_t>()); break;
        case HEADER_BROKEN: to.header_broken(); break;
        case LEVEL_UNSUPPORTED: to.level_unsupported(r.get<int>()); break;
        case DATA_CHECKED: {
            HeaderInfo h = r.header();
            to.data_checked(h, r.get<DataResult>());
            break;
        }
        case HEADER: {
            int status = r.get<int>();
            to.header(status, r.header());
            break;
        }
        case BROKEN: to.broken(r.get<int>()); break;
        case WALK_END: {
            int64_t end = r.get<int64_t>();
            to.walk_end(end, r.get<bool>());
            break;
        }
        case BEYOND_END: to.beyond_end(); break;
        case SLOW_STEP: to.slow_step(); break;
        case DUST: {
            DustAction action = r.get<DustAction>();
            int64_t size = r.get<int64_t>();
            to.dust(action, size, r.get<int64_t>());
            break;
        }
        case NO_MEMORY: to.no_memory(); break;
        case DATA_DAMAGED: to.data_damaged(r.get<long>()); break;
        case STAMP: {
            StampAction action = r.get<StampAction>();
            to.stamp(action, r.get<DosStamp>());
            break;
        }
        case SALVAGE_ROW: {
            HeaderInfo h = r.header();
            to.salvage_row(h, r.get<DataResult>());
            break;
        }
        case SALVAGE_LOST: {
            int64_t from = r.get<int64_t>();
            to.salvage_lost(from, r.get<int64_t>());
            break;
        }
        case SALVAGE_END: to.salvage_end(r.summary()); break;
        case SALVAGE_MENDED: {
            HeaderInfo h = r.header();
            to.salvage_mended(h, r.get<unsigned>());
            break;
        }
        case SALVAGE_LOST_ENTRY: to.salvage_lost_entry(r.header()); break;
        }
    }
}
