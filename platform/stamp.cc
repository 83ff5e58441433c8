// DOS stamps and local time. The calendar is Gregorian over the whole range
// of a DosStamp; all arithmetic is 64-bit, so no TZ value can overflow it.
#include "platform/stamp.h"

#include <stdlib.h>
#include <string.h>

#include "platform/console.h"
#include "platform/zone.h"

int32_t tz_offset = -32400;
int tz_daylight = 0;
bool tz_ignored = false;
bool tz_system = false;

static const int days_per_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void print_stamp(const char *format, DosStamp stamp) {
    // The stored year counts from 1980, so adding 80 modulo 100 gives its last two digits: 20 for
    // the year 2000 becomes 0.
    console_printf(format, static_cast<long>(((stamp >> 25) + 80) % 100), static_cast<long>((stamp >> 21) & 15),
           static_cast<long>((stamp >> 16) & 31), static_cast<long>((stamp >> 11) & 31),
           static_cast<long>((stamp >> 5) & 63), static_cast<long>((stamp & 31) * 2));
}

DosStamp pack_stamp(const CalendarTime &t) {
    uint32_t year = static_cast<uint32_t>(t.year - 1980);
    // Fields are added without masking, so one beyond its width would carry into its neighbour. An
    // odd second is rounded down to the even one before it.
    return (year << 25) + (static_cast<uint32_t>(t.month) << 21) + (static_cast<uint32_t>(t.day) << 16) +
           (static_cast<uint32_t>(t.hour) << 11) + (static_cast<uint32_t>(t.minute) << 5) + t.second / 2u;
}

static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads TZ in the form of letters, hours and a daylight name into tz_offset
// and tz_daylight; false, and nothing changed, for any other form.
static bool read_own_form(const char *tz) {
    if (!tz[0] || !tz[1] || !tz[2] || !tz[3]) return false;
    if (!is_letter(tz[0]) || !is_letter(tz[1]) || !is_letter(tz[2])) return false;
    const char *p = tz + 3;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!is_digit(*p)) return false;
    int64_t hours = 0;
    for (; is_digit(*p); ++p)
        if (hours < 1000000) hours = hours * 10 + (*p - '0');  // beyond this the offset is clamped anyway
    int64_t offset = (negative ? -hours : hours) * 3600;
    if (offset > INT32_MAX) offset = INT32_MAX;
    if (offset < INT32_MIN) offset = INT32_MIN;
    tz_offset = static_cast<int32_t>(offset);
    for (const char *q = tz + 3; *q; ++q) {
        if (is_letter(*q)) {
            if (is_letter(q[1]) && is_letter(q[2])) tz_daylight = 1;
            break;
        }
    }
    return true;
}

void load_time_zone() {
    tz_offset = -32400;
    tz_daylight = 0;
    tz_ignored = tz_system = false;
    const char *tz = getenv("TZ");
    if (!tz) {
        tz_system = system_zone_load(nullptr);
        return;
    }
    if (read_own_form(tz)) return;
    if (strcmp(tz, "UTC") == 0 || strcmp(tz, "GMT") == 0) {  // as every C library reads them
        tz_offset = 0;
        return;
    }
    tz_system = system_zone_load(tz);
    tz_ignored = !tz_system;
}

static bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDay {
    int64_t year;
    int month, day, yday;
};

// The date of a day counted from 1970-01-01 (not before it).
static CivilDay civil_from_days(int64_t z) {
    z += 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term is 1 only on the final day of
    // a 400-year era, which would otherwise come out as year 400 instead of 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    CivilDay c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2);
    // doy counts from March, so the day of the year is measured afresh from 1 January.
    c.yday = static_cast<int>(z - 719468 - days_from_civil(c.year, 1, 1));
    return c;
}

static int weekday(int64_t year, int month, int day) {  // 0 is Sunday; 1970-01-01 was a Thursday
    int64_t d = days_from_civil(year, month, day);
    // The second modulo keeps the result in 0 to 6 for days before 1970, where the first can be
    // negative.
    return static_cast<int>(((d + 4) % 7 + 7) % 7);
}

int in_daylight_time(int hour, int yday, int year) {
    int month = 0, day = yday + 1;
    while (month < 11) {
        int length = days_per_month[month] + (month == 1 && is_leap(year));
        if (day <= length) break;
        day -= length;
        ++month;
    }
    ++month;
    if (month >= 5 && month <= 9) return 1;
    if (month != 4 && month != 10) return 0;
    if (month == 4) {
        int limit = year >= 1987 ? 7 : 30;
        // Steps back from limit to the Sunday on or before it: the first Sunday of April from
        // 1987, the last one earlier. 7 April 1987 was a Tuesday, so the switch day is 7 - 2 = 5.
        int switch_day = limit - weekday(year, 4, limit);
        return day > switch_day || (day == switch_day && hour >= 2);
    }
    int switch_day = 31 - weekday(year, 10, 31);
    return day < switch_day || (day == switch_day && hour < 2);
}

static const int64_t first_local = 315532800;                        // 1980-01-01 00:00:00
// 4354819200 is 2108-01-01 00:00:00; the last stamp lies two seconds before it because stamps hold
// even seconds.
static const int64_t last_local = 4354819200LL - 86400 + 86398;      // 2107-12-31 23:59:58

// The argument must not be negative, as the division and remainder here round towards zero; both
// callers keep it at or above first_local.
static bool daylight_at(int64_t local_standard) {
    if (!tz_daylight) return false;
    CivilDay c = civil_from_days(local_standard / 86400);
    return in_daylight_time(static_cast<int>(local_standard % 86400 / 3600), c.yday, static_cast<int>(c.year));
}

// An instant near the range of a DosStamp: a day and more beyond it stays
// beyond it in every zone.
static int64_t near_stamps(int64_t t) {
    const int64_t margin = 2 * 86400;
    return t < first_local - margin ? first_local - margin : t > last_local + margin ? last_local + margin : t;
}

CalendarTime unix_to_local(int64_t seconds) {
    int64_t s;
    if (tz_system) {
        int64_t t = near_stamps(seconds);
        s = t + system_zone_offset(t);
        if (s < first_local) s = first_local;
        if (s > last_local) s = last_local;
    } else {
        const int64_t far = INT64_C(1) << 40;  // beyond every stamp, and every offset away from overflow
        s = (seconds < -far ? -far : seconds > far ? far : seconds) - tz_offset;
        if (s < first_local) s = first_local;
        if (s > last_local) s = last_local;
        if (daylight_at(s)) s += 3600;  // never on 31 December, so the clamp holds
    }
    CivilDay c = civil_from_days(s / 86400);
    int64_t in_day = s % 86400;
    CalendarTime t;
    t.year = static_cast<int16_t>(c.year);
    t.month = static_cast<uint8_t>(c.month);
    t.day = static_cast<uint8_t>(c.day);
    t.hour = static_cast<uint8_t>(in_day / 3600);
    t.minute = static_cast<uint8_t>(in_day / 60 % 60);
    t.second = static_cast<uint8_t>(in_day % 60);
    return t;
}

// The instant whose local time in the system's zone is `local` (seconds
// since 1970 as if local time were UTC). The offsets in force two days
// before and after it are those it can have: the instant is one of local
// minus either that gives local back. Both do in the hour that occurs twice,
// and the first is taken; neither does in the hour that a switch skips, and
// the offset before the switch is taken.
static int64_t system_instant(int64_t local) {
    int64_t before = near_stamps(local) - 2 * 86400, after = near_stamps(local) + 2 * 86400;
    int64_t early = local - system_zone_offset(before), late = local - system_zone_offset(after);
    if (early > late) {
        int64_t t = early;
        early = late;
        late = t;
    }
    if (early + system_zone_offset(early) == local) return early;
    if (late + system_zone_offset(late) == local) return late;
    return local - system_zone_offset(before);
}

int64_t local_to_unix(DosStamp stamp) {
    int64_t year = 1980 + (stamp >> 25);
    int64_t month0 = static_cast<int64_t>((stamp >> 21) & 15) - 1;  // -1 to 14
    year += month0 < 0 ? -1 : month0 / 12;
    month0 = (month0 + 12) % 12;
    int64_t days = days_from_civil(year, month0 + 1, 1) + static_cast<int64_t>((stamp >> 16) & 31) - 1;
    int64_t local = days * 86400 + ((stamp >> 11) & 31) * 3600 + ((stamp >> 5) & 63) * 60 + (stamp & 31) * 2;
    if (tz_system) return system_instant(local);
    // Shown as local when daylight time was in force an hour of standard time earlier.
    if (local - 3600 >= first_local && daylight_at(local - 3600)) return local - 3600 + tz_offset;
    return local + tz_offset;
}
