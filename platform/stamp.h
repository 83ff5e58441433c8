// Packed DOS date-and-time stamps, and local time in the zone of TZ or of
// the system.
#pragma once

#include <cstdint>

/// Date in the high 16 bits (year-1980:7, month:4, day:5), time in the low
/// 16 bits (hour:5, minute:6, second/2:5); compared as an unsigned number.
using DosStamp = uint32_t;

struct CalendarTime {
    int16_t year;  // full year, 1980 to 2107
    uint8_t month, day, hour, minute, second;
};

extern int32_t tz_offset;  // seconds west of UTC: local standard time = UTC - tz_offset
extern int tz_daylight;    // 1 when TZ names a daylight-saving zone
extern bool tz_ignored;    // TZ is set, but names no zone that load_time_zone or the system reads
extern bool tz_system;     // local time is the system's zone's (platform/zone.h), not tz_offset's

/// Prints the six fields of stamp (two-digit year, month, day, hour, minute,
/// second) through format, which takes six long values.
void print_stamp(const char *format, DosStamp stamp);

DosStamp pack_stamp(const CalendarTime &time);

/// Takes the zone from the TZ environment variable. Unset: the machine's own
/// zone (tz_system). In the form of three letters, the hours west of UTC and
/// a daylight name (UTC0, EST5EDT, JST-9): tz_offset and tz_daylight, with
/// the one daylight rule of in_daylight_time. UTC and GMT: UTC. Any other
/// value that the system reads as a zone (Europe/Berlin, :/etc/localtime):
/// that zone (tz_system). Any other value: nine hours east of UTC, and
/// tz_ignored. The run reads it once, before the first file; the
/// conversions below use the zone read last (nine hours east of UTC before any).
void load_time_zone();

/// 1 when daylight-saving time is in force in this hour of local standard
/// time (yday 0 is 1 January), else 0.
int in_daylight_time(int hour, int yday, int year);

/// Local time of a Unix time in the zone, clamped to what a DosStamp can hold:
/// 1980-01-01 00:00:00 to 2107-12-31 23:59:58 local standard time.
CalendarTime unix_to_local(int64_t seconds);

/// The instant whose local time is stamp. Fields out of their ranges are
/// normalised; of the October hour that occurs twice the first (daylight)
/// instant is taken, and the April hour that does not exist is standard time.
int64_t local_to_unix(DosStamp stamp);
