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

// The default zone, where TZ names none.
TEST_F(ZoneTest, UnixTimesInTheDefaultZoneAreNineHoursEast) {
    zone("Mars/Olympus");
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
    EXPECT_EQ(pack_stamp(unix_to_local(2147483647)) & 31, 3u);
    EXPECT_EQ(printed(message_format, pack_stamp(unix_to_local(2147483647))), "    38-01-19 12:14:06 ");
}

TEST_F(ZoneTest, TzForms) {
    struct {
        const char *tz;
        int32_t offset;
        int daylight;
    } own[] = {
        {"UTC0", 0, 0},          {"EST5EDT", 18000, 1},  {"JST-9JD", -32400, 0}, {"abc-5:30", -18000, 0},
        {"GMT0BST", 0, 1},       {"CET-1CEST", -3600, 1}, {"EST+5", 18000, 0},
        {"EST5EDT,M3.2.0,M11.1.0", 18000, 1},  // the one daylight rule all the same
        {"ABC99999999999999999999", INT32_MAX, 0},      {"ABC-99999999999999999", INT32_MIN, 0},
        {"ABC596523", 2147482800, 0}, {"ABC596524", INT32_MAX, 0},
        {"UTC", 0, 0}, {"GMT", 0, 0},  // as every C library reads them
    };
    for (auto &c : own) {
        zone(c.tz);
        EXPECT_EQ(tz_offset, c.offset) << c.tz;
        EXPECT_EQ(tz_daylight, c.daylight) << c.tz;
        EXPECT_FALSE(tz_system) << c.tz;
        EXPECT_FALSE(tz_ignored) << c.tz;
    }
    // Any other value is the system's zone where the system reads it, else
    // nine hours east of UTC, and said.
    struct {
        const char *tz;
        bool system;
    } others[] = {
        {"Asia/Tokyo", TAMOZ_POSIX && exists("/usr/share/zoneinfo/Asia/Tokyo")},
        {":Europe/Berlin", TAMOZ_POSIX && exists("/usr/share/zoneinfo/Europe/Berlin")},
        {":/etc/localtime", TAMOZ_POSIX && exists("/etc/localtime")},
        {"<+0330>-3:30", TAMOZ_POSIX}, {"WART4WARST", TAMOZ_POSIX}, {"ABCD", false},
        {"XYZ+", false}, {"A1CDEF", false}, {"Mars/Olympus", false}, {":", false}, {"<+03>", false},
#if TAMOZ_POSIX
        {"", false},  // (Windows keeps no empty variable)
#endif
    };
    for (auto &c : others) {
        zone(c.tz);
        EXPECT_EQ(tz_system, c.system) << c.tz;
        EXPECT_EQ(tz_ignored, !c.system) << c.tz;
        if (!c.system) {
            EXPECT_EQ(tz_offset, -32400) << c.tz;
            EXPECT_EQ(tz_daylight, 0) << c.tz;
        }
    }
    zone(nullptr);
    EXPECT_TRUE(tz_system);
    EXPECT_FALSE(tz_ignored);
}

TEST_F(ZoneTest, ConversionsUnderTz) {
    zone("UTC0");
    EXPECT_EQ(local(1000000000), "2001-09-09 01:46:40");
    zone("EST5EDT");
    EXPECT_EQ(local(1000000000), "2001-09-08 21:46:40");
    EXPECT_EQ(local(954658800 - 1), "2000-04-02 01:59:59");  // first Sunday of April
    EXPECT_EQ(local(954658800), "2000-04-02 03:00:00");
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

#if TAMOZ_POSIX
bool zone_database() { return exists("/usr/share/zoneinfo/Europe/Berlin") && exists("/usr/share/zoneinfo/Australia/Lord_Howe"); }

// The zones the C library reads keep their own rules, as they changed over
// the years: the parser's one daylight rule is not theirs.
TEST_F(ZoneTest, ConversionsThroughTheSystem) {
    if (!zone_database()) GTEST_SKIP() << "no zone database in /usr/share/zoneinfo";
    zone("Europe/Berlin");
    EXPECT_EQ(local(1000000000), "2001-09-09 03:46:40");
    EXPECT_EQ(local(638625600), "1990-03-28 14:00:00");  // daylight time since 25 March
    zone("CET-1CEST");
    EXPECT_EQ(local(638625600), "1990-03-28 13:00:00");  // the one rule: from the first Sunday of April
    zone("America/New_York");
    EXPECT_EQ(local(638625600), "1990-03-28 07:00:00");
    EXPECT_EQ(local(1268395200), "2010-03-12 07:00:00");
    EXPECT_EQ(local(1268740800), "2010-03-16 08:00:00");  // since 2007 from the second Sunday of March
    zone("Australia/Lord_Howe");  // half an hour of daylight time
    EXPECT_EQ(local(1000000000), "2001-09-09 12:16:40");
    zone("<+0330>-3:30");
    EXPECT_EQ(local(1000000000), "2001-09-09 05:16:40");
    zone("Europe/Berlin");
    auto stamp = [](int y, int mo, int d, int h, int mi) -> DosStamp {
        return static_cast<DosStamp>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5);
    };
    EXPECT_EQ(local_to_unix(stamp(2001, 10, 28, 2, 30)), 1004229000);  // the first, daylight 02:30
    EXPECT_EQ(local_to_unix(stamp(2001, 3, 25, 2, 30)), 985483800);    // no such hour: standard time
}
#endif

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
    std::vector<const char *> zones = {"EST5EDT", nullptr, "UTC0", "CET-1CEST", "Mars/Olympus"};
#if TAMOZ_POSIX
    if (zone_database())
        for (const char *tz : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo"})
            zones.push_back(tz);
#endif
    for (const char *tz : zones) {
        zone(tz);
        for (int64_t t = 315532800 - 86400; t < 4354819200LL; t += 86400 * 7 + 3599 * 3 + 1) {
            DosStamp s = pack_stamp(unix_to_local(t));
            ASSERT_EQ(pack_stamp(unix_to_local(local_to_unix(s))), s) << (tz ? tz : "default") << " " << t;
        }
        // Around both switches of 2000, minute by minute.
        for (int64_t base : {954648000LL, 972792000LL})
            for (int64_t t = base; t < base + 6 * 3600; t += 60) {
                DosStamp s = pack_stamp(unix_to_local(t));
                ASSERT_EQ(pack_stamp(unix_to_local(local_to_unix(s))), s) << (tz ? tz : "default") << " " << t;
            }
    }
}

TEST_F(ZoneTest, LocalToUnixChoosesAtTheSwitches) {
    zone("EST5EDT");
    using fixture_stamp = DosStamp;
    auto stamp = [](int y, int mo, int d, int h, int mi) -> fixture_stamp {
        return static_cast<DosStamp>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5);
    };
    EXPECT_EQ(local_to_unix(stamp(2000, 10, 29, 2, 30)), 972799200 + 1800);  // the first, daylight 02:30
    EXPECT_EQ(local_to_unix(stamp(2000, 4, 2, 2, 30)), 954658800 + 1800);    // no such hour: standard time
    EXPECT_EQ(local_to_unix(stamp(2000, 7, 1, 12, 0)), 962409600 + 12 * 3600 + 4 * 3600);
    zone("JST-9");
    EXPECT_EQ(local_to_unix(stamp(2001, 9, 9, 10, 46) | 20), 1000000000);
    // Fields out of their ranges are normalised: month 13 is January of the next year.
    EXPECT_EQ(local_to_unix(stamp(2000, 13, 1, 0, 0)), local_to_unix(stamp(2001, 1, 1, 0, 0)));
    EXPECT_EQ(local_to_unix(stamp(2000, 0, 1, 0, 0)), local_to_unix(stamp(1999, 12, 1, 0, 0)));
    zone(nullptr);  // so too in the system's zone
    EXPECT_EQ(local_to_unix(stamp(2000, 13, 1, 0, 0)), local_to_unix(stamp(2001, 1, 1, 0, 0)));
    EXPECT_EQ(local_to_unix(stamp(2000, 0, 1, 0, 0)), local_to_unix(stamp(1999, 12, 1, 0, 0)));
}

// Local time from end to end, in the zone the run takes: a level-2 entry's
// UTC time is shown in it and given to the file exactly, a level-1 entry's
// local time gives the file the instant it names there.
const int64_t level2_time = 826041724;  // 1996-03-05 16:02:04 UTC
const uint32_t level1_stamp = fixture::dos(1996, 7, 5, 11, 2, 4);

struct ZoneRun {
    std::string shown;      // the level-2 entry's time as the line shows it
    int64_t level1_instant;  // the file time that the level-1 entry gives
};

// Runs both archives under env; the expected note on standard error, if any.
void expect_zone(const std::vector<std::string> &env, const ZoneRun &expected, const std::string &note, const std::string &what) {
    TempDir dir;
    fixture::Entry two, one;
    two.stamp = static_cast<uint32_t>(level2_time);
    one.stamp = level1_stamp;
    write_file(dir / "two.lzh", fixture::level2(two) + fixture::end_marker());
    write_file(dir / "one.lzh", fixture::level1(one) + fixture::end_marker());
    set_mtime(dir / "two.lzh", 1500000000);
    set_mtime(dir / "one.lzh", 1500000000);
    RunResult r = run_tamoz(dir.path(), {"/A", "two.lzh", "one.lzh"}, {env, ""});
    EXPECT_EQ(r.out, banner() + padded("two.lzh") + ":  " + blanks26 + "    " + expected.shown + " \n" + padded("one.lzh") +
                         ":  " + blanks26 + stamp_set(level1_stamp) + "\n" + closing(2, 2))
        << what;
    EXPECT_EQ(r.err, note) << what;
    EXPECT_EQ(get_mtime(dir / "two.lzh"), level2_time) << what;  // the time goes round exactly
    EXPECT_EQ(get_mtime(dir / "one.lzh"), expected.level1_instant) << what;
}

std::string tz_note(const std::string &tz) {
    return "tamoz: TZ=" + tz +
           " is not a zone this program reads, so nine hours east of UTC is used; leave TZ unset for the machine's own "
           "zone, or write it as letters, the hours west of UTC and a daylight name if any, such as UTC0 or CET-1CEST\n";
}

TEST(Zone, TimesInTheZoneOfTz) {
    const ZoneRun utc = {"96-03-05 16:02:04", 836564524}, berlin = {"96-03-05 17:02:04", 836557324},
                  new_york = {"96-03-05 11:02:04", 836578924}, tehran = {"96-03-05 19:32:04", 836551924},
                  japan = {"96-03-06 01:02:04", 836532124};
    const bool database = TAMOZ_POSIX && exists("/usr/share/zoneinfo/Europe/Berlin");
    struct {
        const char *tz;
        ZoneRun expected;
        bool said;  // nine hours east of UTC, and the note
    } cases[] = {
        {"UTC0", utc, false}, {"UTC", utc, false}, {"CET-1CEST", berlin, false},  // July: daylight time by the one rule
        {"JST-9", japan, false}, {"EST5EDT", new_york, false},
        {"<+0330>-3:30", TAMOZ_POSIX ? tehran : japan, !TAMOZ_POSIX},
        {"Europe/Berlin", database ? berlin : japan, !database},
        {":Europe/Berlin", database ? berlin : japan, !database},
        {"America/New_York", database ? new_york : japan, !database},
        {"XYZ", japan, true}, {"Mars/Olympus", japan, true},
    };
    for (auto &c : cases)
        expect_zone({std::string("TZ=") + c.tz, "LC_ALL=C"}, c.expected, c.said ? tz_note(c.tz) : "", c.tz);
}

// Without TZ, local time is the machine's: on POSIX the C library's zone
// (from /etc/localtime), which `date` shows too; on Windows the zone set in
// Windows, which wine takes from the TZ of the host (TZ=America/New_York for
// the test entry that runs these under wine), while the program sees no TZ.
TEST(SystemZone, WithoutTzTheMachinesZone) {
#if TAMOZ_POSIX
    if (!have("date") || output_of("date -d @0 +%s 2>/dev/null") != "0\n") GTEST_SKIP() << "no GNU date";
    std::string shown = output_of("env -u TZ date -d @" + std::to_string(level2_time) + " '+%y-%m-%d %H:%M:%S'");
    std::string instant = output_of("env -u TZ date -d '1996-07-05 11:02:04' +%s");
    ZoneRun machine = {shown.substr(0, shown.size() - 1), std::stoll(instant)};
    if (exists("/etc/localtime")) expect_zone({"TZ=:/etc/localtime", "LC_ALL=C"}, machine, "", ":/etc/localtime");
#else
    const char *host = getenv("TZ");
    if (!host || std::string(host) != "America/New_York")
        GTEST_SKIP() << "run under wine with TZ=America/New_York (the test entry SystemZone.UnderWine)";
    ZoneRun machine = {"96-03-05 11:02:04", 836578924};
#endif
    expect_zone({"LC_ALL=C"}, machine, "", "TZ unset");
}

}  // namespace
