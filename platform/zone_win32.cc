// The system's time zone on Windows: the zone set in Windows, with the
// daylight rules it keeps for each year (a zone's rules change over the years).
#include <windows.h>

#include <mutex>

#include "platform/zone.h"

static DYNAMIC_TIME_ZONE_INFORMATION zone;

// The rules of each year, asked of the system once (each asking reads the
// registry) and kept; from any thread.
static const int first_year = 1601, last_year = 30000;
static const int kept_from = 1970, kept_to = 2110;
static std::mutex rules_lock;
static TIME_ZONE_INFORMATION kept_rules[kept_to - kept_from + 1];
static bool kept[kept_to - kept_from + 1];

static void rules_of_year(int year, TIME_ZONE_INFORMATION &rules) {
    if (!GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules)) {
        ZeroMemory(&rules, sizeof rules);
        rules.Bias = zone.Bias;
    }
    if (zone.DynamicDaylightTimeDisabled) rules.DaylightDate.wMonth = 0;  // "adjust for daylight saving time" is off
}

static TIME_ZONE_INFORMATION rules_for(int year) {
    TIME_ZONE_INFORMATION rules;
    if (year < kept_from || year > kept_to) {
        rules_of_year(year, rules);
        return rules;
    }
    std::lock_guard<std::mutex> hold(rules_lock);
    int i = year - kept_from;
    if (!kept[i]) {
        rules_of_year(year, kept_rules[i]);
        kept[i] = true;
    }
    return kept_rules[i];
}

bool system_zone_load(const char *tz) {
    if (tz) return false;
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) ZeroMemory(&zone, sizeof zone);  // UTC
    std::lock_guard<std::mutex> hold(rules_lock);
    for (bool &k : kept) k = false;
    return true;
}

static const int64_t filetime_1970 = 116444736000000000LL, filetime_second = 10000000;

static bool system_time_of(int64_t t, SYSTEMTIME &st) {
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(t * filetime_second + filetime_1970);
    FILETIME ft;
    ft.dwLowDateTime = ticks.LowPart;
    ft.dwHighDateTime = ticks.HighPart;
    return FileTimeToSystemTime(&ft, &st) != 0;
}

static int64_t seconds_of(const SYSTEMTIME &st) {
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    ULARGE_INTEGER ticks;
    ticks.LowPart = ft.dwLowDateTime;
    ticks.HighPart = ft.dwHighDateTime;
    return (static_cast<int64_t>(ticks.QuadPart) - filetime_1970) / filetime_second;
}

int64_t system_zone_offset(int64_t t) {
    const int64_t lowest = -11644473600LL + 2 * 86400, highest = 884541340800LL;  // 1601-01-03, 30000-12-31
    if (t < lowest) t = lowest;
    if (t > highest) t = highest;
    SYSTEMTIME utc, local;
    if (!system_time_of(t, utc)) return 0;
    // By the rules of the year of local time: at New Year the UTC year may
    // be the other one.
    int year = utc.wYear;
    for (int turn = 0; turn < 2; ++turn) {
        TIME_ZONE_INFORMATION rules = rules_for(year);
        if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return -60 * static_cast<int64_t>(zone.Bias);
        if (local.wYear == year || local.wYear < first_year || local.wYear > last_year) break;
        year = local.wYear;
    }
    return seconds_of(local) - t;
}
