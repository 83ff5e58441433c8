// The report of a file written down on the thread that processes it, and
// told to the display on the thread that prints (cli/jobs.cc). Each event is
// its kind's byte, then its values as they lie in memory (the two threads are
// one program), texts as their length and bytes with the 0 behind them.
#include <string.h>

#include <tuple>
#include <type_traits>

#include "cli/displays.h"

namespace {

// Each event's kind, in the order of the list.
enum Event : uint8_t {
#define TAMOZ_REPORT_KIND(name, parameters, arguments) EVENT_##name,
    TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_KIND)
#undef TAMOZ_REPORT_KIND
};

// Copying a record's bytes is only defined for such types; a std::string added to one of them
// stops the build here.
static_assert(std::is_trivially_copyable<HeaderInfo>::value && std::is_trivially_copyable<DataResult>::value &&
                  std::is_trivially_copyable<SalvageSummary>::value,
              "records are written as their bytes");

template <typename T>
void put(std::string &to, const T &value) {
    // The static type decides the count of bytes. An int64_t written here but read as a 4-byte int
    // would leave 4 bytes that are then taken for the next event's kind.
    to.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Tells a null pointer from an empty text, which has length 0 and still its one 0 byte.
const uint32_t no_text = UINT32_MAX;

void put(std::string &to, const char *text) {
    uint32_t length = text ? static_cast<uint32_t>(strlen(text)) : no_text;
    put(to, length);
    // The 0 is copied too, so the reader can hand out the bytes as a C string. "a.lzh" takes 10
    // bytes: 4 for the length 5, then 6.
    if (text) to.append(text, length + 1);
}

// A header record with its name beside it: the name pointer means nothing
// on the other side.
void put(std::string &to, const HeaderInfo &h) {
    HeaderInfo copy = h;
    copy.name = nullptr;
    // The explicit template argument picks the plain byte copy; without it this overload would be
    // chosen again and call itself without end.
    put<HeaderInfo>(to, copy);
    put(to, h.name);
}

// A salvage's summary with its texts beside it.
void put(std::string &to, const SalvageSummary &summary) {
    SalvageSummary copy = summary;
    // Cleared like the name above; the texts follow in the order file, error, in which summary()
    // reads them.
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
};

// A value of an event's parameter, as put wrote it: what it points to lies in
// the events, which outlive the telling.
template <typename T>
T value_of(Reading &r) {
    return r.get<T>();
}

template <>
const char *value_of<const char *>(Reading &r) {
    return r.text();
}

template <>
HeaderInfo value_of<HeaderInfo>(Reading &r) {
    HeaderInfo h = r.get<HeaderInfo>();
    h.name = r.text();
    return h;
}

template <>
SalvageSummary value_of<SalvageSummary>(Reading &r) {
    SalvageSummary s = r.get<SalvageSummary>();
    s.file = r.text();
    s.error = r.text();
    return s;
}

// Reads an event's values, in the order of its parameters (a braced list is
// evaluated in order), and tells it to `to`.
template <typename... Parameters>
void tell(Reading &r, Report &to, void (Report::*event)(Parameters...)) {
    std::tuple<std::decay_t<Parameters>...> values{value_of<std::decay_t<Parameters>>(r)...};
    std::apply([&](const auto &...v) { (to.*event)(v...); }, values);
}

}  // namespace

void replay_report(const std::string &events, Report &to) {
    Reading r = {events.data(), events.data() + events.size()};
    while (r.at < r.end) {
        switch (r.get<Event>()) {
#define TAMOZ_REPORT_TELL(name, parameters, arguments) \
    case EVENT_##name: tell(r, to, &Report::name); break;
            TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_TELL)
#undef TAMOZ_REPORT_TELL
        }
    }
}

template <typename... Values>
void ReportLog::put_values(const Values &...values) {
    (put(events, values), ...);
}

#define TAMOZ_REPORT_WRITE(name, parameters, arguments) \
    void ReportLog::name parameters {                   \
        put(events, EVENT_##name);                      \
        put_values arguments;                           \
        handed_on(EVENT_##name == EVENT_slow_step);     \
    }
TAMOZ_REPORT_EVENTS(TAMOZ_REPORT_WRITE)
#undef TAMOZ_REPORT_WRITE
