// DOS stamps, their printing and packing, and local time under TZ.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/console.h"
#include "platform/stamp.h"
#include "support.h"

namespace {

// Sets TZ (or removes it, for nullptr) for one test and restores it after.
class ZoneTest : public ::testing::Test {
  protected:
    // load_time_zone must run after each change of TZ, because the conversions read the zone it
    // leaves in tz_offset and tz_daylight.
    void zone(const char *tz) {
        set_env("TZ", tz);
        load_time_zone();
    }
    // Leaves TZ unset and the zone reloaded, whatever TZ held before the test, so one test's zone
    // does not leak into the next.
    void TearDown() override { zone(nullptr); }
};

std::string local(int64_t t) {
    CalendarTime c = unix_to_local(t);
    char s[40];
    snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return s;
}

// The first flush empties the console's own buffer, so that earlier text stays out of the capture.
// The second pushes the stamp through to stdout before the captured text is taken.
std::string printed(const char *format, DosStamp stamp) {
    console_flush();
    testing::internal::CaptureStdout();
    print_stamp(format, stamp);
    console_flush();
    return testing::internal::GetCapturedStdout();
}

const char *const message_format = "    %02ld-%02ld-%02ld %02ld:%02ld:%02ld ";
const char *const row_format = "%02ld%02ld%02ld %02ld%02ld%02ld ";

// Nine hours are 32400 seconds: 315500400 + 32400 is 315532800, the start of 1980 in UTC.
TEST_F(ZoneTest, UnixTimesWithoutTzAreNineHoursEast) {
    zone(nullptr);
    struct {
        int64_t t;
        const char *local;
    } cases[] = {
        {315500400, "1980-01-01 00:00:00"}, {1000000000, "2001-09-09 10:46:40"},
        {2147483647, "2038-01-19 12:14:07"}, {951750000, "2000-02-29 00:00:00"},
        {951836400, "2000-03-01 00:00:00"},
    };
    for (auto &c : cases) EXPECT_EQ(local(c.t), c.local) << c.t;
    EXPECT_EQ(printed(row_format, pack_stamp(unix_to_local(315500400))), "800101 000000 ");
    // The low five bits hold the seconds halved, so 7 is stored as 3 and printed below as 06.
    EXPECT_EQ(pack_stamp(unix_to_local(2147483647)) & 31, 3u);
    EXPECT_EQ(printed(message_format, pack_stamp(unix_to_local(2147483647))), "    38-01-19 12:14:06 ");
}

// Offsets are seconds west of UTC, so EST5 gives 18000 and the default, nine hours east, gives
// -32400. A name with no hours falls back to that default, the minutes in abc-5:30 are dropped,
// and the two letters JD do not turn daylight time on. Hours too large are clamped: 596523 * 3600
// is 2147482800 and still fits in 32 bits, while 596524 * 3600 does not.
TEST_F(ZoneTest, TzForms) {
    struct {
        const char *tz;
        int32_t offset;
        int daylight;
    } cases[] = {
        {"UTC", -32400, 0},     {"UTC0", 0, 0},         {"EST5EDT", 18000, 1},    {"JST-9JD", -32400, 0},
        {"Asia/Tokyo", -32400, 0}, {"XYZ+", -32400, 0}, {"abc-5:30", -18000, 0},  {"GMT0BST", 0, 1},
        {"CET-1CEST", -3600, 1}, {"EST+5", 18000, 0},   {"A1CDEF", -32400, 0},    {"", -32400, 0},
        {"ABC99999999999999999999", INT32_MAX, 0},      {"ABC-99999999999999999", INT32_MIN, 0},
        {"ABC596523", 2147482800, 0}, {"ABC596524", INT32_MAX, 0},
    };
    for (auto &c : cases) {
        zone(c.tz);
        EXPECT_EQ(tz_offset, c.offset) << c.tz;
        EXPECT_EQ(tz_daylight, c.daylight) << c.tz;
    }
}

TEST_F(ZoneTest, ConversionsUnderTz) {
    zone("UTC0");
    EXPECT_EQ(local(1000000000), "2001-09-09 01:46:40");
    zone("EST5EDT");
    EXPECT_EQ(local(1000000000), "2001-09-08 21:46:40");
    EXPECT_EQ(local(954658800 - 1), "2000-04-02 01:59:59");  // first Sunday of April
    // 954658800 is 07:00 UTC, or 02:00 standard time, the hour at which the clock jumps to 03:00.
    EXPECT_EQ(local(954658800), "2000-04-02 03:00:00");
    // 06:00 UTC is 01:00 standard time, which still counts as daylight time and so shows as 02:00.
    // An hour later 02:00 standard time is past the switch and shows as 02:00 again.
    EXPECT_EQ(local(972799200), "2000-10-29 02:00:00");  // the hour that occurs twice
    EXPECT_EQ(local(972802800), "2000-10-29 02:00:00");
    EXPECT_EQ(local(972806400), "2000-10-29 03:00:00");
    // Before 1987 the April switch is on the last Sunday, from 1987 on the first.
    EXPECT_EQ(local(514969200 - 1), "1986-04-27 01:59:59");
    EXPECT_EQ(local(514969200), "1986-04-27 03:00:00");
    EXPECT_EQ(local(544604400 - 1), "1987-04-05 01:59:59");
    EXPECT_EQ(local(544604400), "1987-04-05 03:00:00");
    EXPECT_EQ(local(544604400 - 7 * 86400), "1987-03-29 02:00:00");
    zone("JST-9JD");
    EXPECT_EQ(local(1000000000), "2001-09-09 10:46:40");
}

// Days of the year count from 0, so in the leap year 2000 day 92 is 2 April and day 302 is 29
// October. The hour is in standard time at both switches: hour 2 is the first one changed.
TEST_F(ZoneTest, DaylightSwitchHours) {
    struct {
        int hour, yday, year, expected;
    } cases[] = {
        {12, 0, 2000, 0},   {12, 200, 2000, 1}, {1, 92, 2000, 0},    {2, 92, 2000, 1}, {0, 91, 2000, 0},
        {1, 302, 2000, 1},  {2, 302, 2000, 0},  {12, 301, 2000, 1},  {12, 303, 2000, 0},
        {2, 116, 1986, 1},  {1, 116, 1986, 0},  {12, 115, 1986, 0},  {2, 94, 1987, 1}, {1, 94, 1987, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(in_daylight_time(c.hour, c.yday, c.year), c.expected) << c.hour << " " << c.yday << " " << c.year;
}

TEST_F(ZoneTest, WholeStampRangeAndItsClamps) {
    zone("UTC0");
    EXPECT_EQ(local(315532800 - 1), "1980-01-01 00:00:00");
    EXPECT_EQ(local(-5000000000LL), "1980-01-01 00:00:00");
    // The year has seven bits, 1980 to 2107, and seconds go in steps of two, so the last time a
    // stamp can hold ends in 58. Later times are clamped to it.
    EXPECT_EQ(local(4354819200LL - 2), "2107-12-31 23:59:58");
    EXPECT_EQ(local(4354819200LL + 1000), "2107-12-31 23:59:58");
    EXPECT_EQ(local(4102444800LL), "2100-01-01 00:00:00");
    EXPECT_EQ(local(4102444800LL + 59 * 86400), "2100-03-01 00:00:00");  // 2100 is no leap year
    // Taken as a signed 32-bit number, this time and the next would be negative and come out as
    // 1980.
    EXPECT_EQ(local(0xFFFFFFFFLL), "2106-02-07 06:28:15");  // a level-2 time with its top bit set
    EXPECT_EQ(local(0x80000000LL), "2038-01-19 03:14:08");
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile here.
    for (const char *tz : {"UTC0", "ABC-2147483647", "ABC2147483647", static_cast<const char *>(nullptr)}) {
        zone(tz);  // file times of tmpfs reach the extremes; no offset may overflow them
        EXPECT_EQ(local(INT64_MIN).substr(0, 4), "1980") << (tz ? tz : "default");
        EXPECT_EQ(local(INT64_MAX).substr(0, 4), "2107") << (tz ? tz : "default");
    }
}

TEST(Stamp, PackAndPrint) {
    CalendarTime late = {2079, 12, 31, 23, 59, 59};
    EXPECT_EQ(pack_stamp(late) >> 25, 99u);
    EXPECT_EQ(printed(message_format, pack_stamp(late)), "    79-12-31 23:59:58 ");
    CalendarTime y2080 = {2080, 1, 1, 0, 0, 0}, y1980 = {1980, 1, 1, 0, 0, 0};
    EXPECT_EQ(pack_stamp(y2080) >> 25, 100u);  // years are counted from 1980, not modulo 100
    // The year sits in the top bits, so stamps compare in time order as plain integers.
    EXPECT_GT(pack_stamp(y2080), pack_stamp(late));
    EXPECT_EQ(printed(row_format, pack_stamp(y2080)), "800101 000000 ");
    // Year 0, month 1 at bit 21 and day 1 at bit 16: 0x200000 + 0x10000.
    EXPECT_EQ(pack_stamp(y1980), 0x00210000u);
    CalendarTime odd = {2003, 5, 6, 9, 7, 5}, even = {2003, 5, 6, 9, 7, 4};
    EXPECT_EQ(pack_stamp(odd), pack_stamp(even));
    EXPECT_EQ(printed(message_format, 0), "    80-00-00 00:00:00 ");
    // With all bits set the fields exceed their calendar ranges and print unchecked: year 127 + 80
    // = 207 gives 07, then month 15, day 31, hour 31, minute 63 and second 62.
    EXPECT_EQ(printed(row_format, 0xFFFFFFFFu), "071531 316362 ");
}

// Every stamp that unix_to_local can give comes back unchanged through local_to_unix.
TEST_F(ZoneTest, LocalToUnixRoundTrips) {
    for (const char *tz : {"EST5EDT", static_cast<const char *>(nullptr), "UTC0", "CET-1CEST"}) {
        zone(tz);
        // Starts a day before 1980 to include clamped times. The step is seven days, 2:59:58, so
        // the time of day shifts on each pass.
        for (int64_t t = 315532800 - 86400; t < 4354819200LL; t += 86400 * 7 + 3599 * 3 + 1) {
            DosStamp s = pack_stamp(unix_to_local(t));
            // Stamps are compared, not t, since clamping, odd seconds and the repeated hour each
            // map several times to one stamp.
            ASSERT_EQ(pack_stamp(unix_to_local(local_to_unix(s))), s) << (tz ? tz : "default") << " " << t;
        }
        // Around both switches of 2000, minute by minute.
        for (int64_t base : {954648000LL, 972792000LL})
            for (int64_t t = base; t < base + 6 * 3600; t += 60) {
                // Both bases are 04:00 UTC, so six hours take in 07:00 UTC, where EST5EDT changes.
                DosStamp s = pack_stamp(unix_to_local(t));
                ASSERT_EQ(pack_stamp(unix_to_local(local_to_unix(s))), s) << (tz ? tz : "default") << " " << t;
            }
    }
}

TEST_F(ZoneTest, LocalToUnixChoosesAtTheSwitches) {
    zone("EST5EDT");
    using fixture_stamp = DosStamp;
    // Fields are not masked, which lets the test pass month 13 or 0. Seconds are left 0 for the
    // caller to OR in, halved: 20 means 40 seconds.
    auto stamp = [](int y, int mo, int d, int h, int mi) -> fixture_stamp {
        return static_cast<DosStamp>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5);
    };
    EXPECT_EQ(local_to_unix(stamp(2000, 10, 29, 2, 30)), 972799200 + 1800);  // the first, daylight 02:30
    EXPECT_EQ(local_to_unix(stamp(2000, 4, 2, 2, 30)), 954658800 + 1800);    // no such hour: standard time
    // Noon in July is four hours west of UTC, the five of EST less one for daylight time.
    EXPECT_EQ(local_to_unix(stamp(2000, 7, 1, 12, 0)), 962409600 + 12 * 3600 + 4 * 3600);
    zone(nullptr);
    EXPECT_EQ(local_to_unix(stamp(2001, 9, 9, 10, 46) | 20), 1000000000);
    // Fields out of their ranges are normalised: month 13 is January of the next year.
    EXPECT_EQ(local_to_unix(stamp(2000, 13, 1, 0, 0)), local_to_unix(stamp(2001, 1, 1, 0, 0)));
    EXPECT_EQ(local_to_unix(stamp(2000, 0, 1, 0, 0)), local_to_unix(stamp(1999, 12, 1, 0, 0)));
}

// A TZ that is set but not read is said once, on standard error, before the
// first file; standard output is as without it.
TEST(Zone, AnUnreadableTzIsSaidOnce) {
    TempDir dir;
    write_file(dir / "a.lzh", fixture::level0(fixture::Entry()) + fixture::end_marker());
    // The archive is named twice so that a message given per file would show up twice in the exact
    // comparison of err below.
    RunResult plain = run_tamoz(dir.path(), {"/A", "/T-", "a.lzh", "a.lzh"}, {{"LC_ALL=C"}, ""});
    for (const char *tz : {"UTC", "Europe/Berlin", ":Europe/Berlin", ""}) {
        RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "a.lzh", "a.lzh"}, {{std::string("TZ=") + tz, "LC_ALL=C"}, ""});
        EXPECT_EQ(r.err, std::string("tamoz: TZ=") + tz +
                             " is not a zone this program reads, so nine hours east of UTC is used; write it as letters, "
                             "the hours west of UTC and a daylight name if any, such as UTC0 or CET-1CEST\n");
        EXPECT_EQ(r.out, plain.out);
    }
    for (const char *tz : {"UTC0", "CET-1CEST", "JST-9JD"}) {
        RunResult r = run_tamoz(dir.path(), {"/A", "/T-", "a.lzh"}, {{std::string("TZ=") + tz, "LC_ALL=C"}, ""});
        EXPECT_EQ(r.err, "") << tz;
    }
    EXPECT_EQ(plain.err, "");
}

}  // namespace
