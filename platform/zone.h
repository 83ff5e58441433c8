// The system's own time zones: the machine's, and those its C library reads
// from TZ. Local time in them is an offset from UTC at each instant.
#pragma once

#include <cstdint>

/// Makes local time that of the system's zone: with tz nullptr (TZ unset)
/// the machine's own (POSIX: the C library's, from /etc/localtime; Windows:
/// the zone set in Windows, with its daylight rules), otherwise the zone that
/// the C library reads from that value of TZ (a name of the zone database
/// such as Europe/Berlin, a file with ":", a rule such as <+0330>-3:30).
/// False, and nothing changed, when the system knows no zone by that value
/// (on Windows, for every value: Windows reads no TZ of this kind).
bool system_zone_load(const char *tz);

/// Seconds east of UTC that local time in the system's zone stands at the
/// instant t (seconds since 1970 UTC, within the years 1601 to 30000). Safe
/// from any thread once the zone is loaded.
int64_t system_zone_offset(int64_t t);
