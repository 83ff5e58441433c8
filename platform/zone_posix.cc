// The system's time zones through the C library: localtime_r reads the zone
// that tzset loaded from TZ, or from /etc/localtime when TZ is unset.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/zone.h"

static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A file of the zone database: a path, or a name below TZDIR (by default
// /usr/share/zoneinfo), that begins as every compiled zone file does.
static bool is_zone_file(const char *name) {
    if (!*name) return false;
    std::string path = name;
    if (name[0] != '/') {
        const char *dir = getenv("TZDIR");
        path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[4];
    bool zone = fread(magic, 1, 4, f) == 4 && memcmp(magic, "TZif", 4) == 0;
    fclose(f);
    return zone;
}

// The parts of a rule of POSIX's form "std offset [dst [offset] [,start,end]]":
// each returns where it ends, or nullptr when it is not there.
static const char *zone_name(const char *s) {  // three letters or more, or <...> of three characters or more
    if (*s == '<') {
        const char *end = strchr(s, '>');
        return end && end - s > 3 ? end + 1 : nullptr;
    }
    const char *p = s;
    while (is_letter(*p)) ++p;
    return p - s >= 3 ? p : nullptr;
}

static const char *zone_offset(const char *s) {  // [+-]hh[:mm[:ss]]
    if (*s == '+' || *s == '-') ++s;
    if (!is_digit(*s)) return nullptr;
    while (is_digit(*s)) ++s;
    for (int part = 0; part < 2 && *s == ':'; ++part) {
        if (!is_digit(*++s)) return nullptr;
        while (is_digit(*s)) ++s;
    }
    return s;
}

static bool is_zone_rule(const char *s) {
    if (!(s = zone_name(s)) || !(s = zone_offset(s))) return false;
    if (!*s) return true;
    if (!(s = zone_name(s))) return false;
    if (*s && *s != ',' && !(s = zone_offset(s))) return false;
    return !*s || *s == ',';  // the switch days are the C library's to read
}

bool system_zone_load(const char *tz) {
    // glibc takes any value it cannot read for UTC without a word: a value is
    // known here only in a form the C library reads as a zone.
    if (tz && !is_zone_file(tz[0] == ':' ? tz + 1 : tz) && (tz[0] == ':' || !is_zone_rule(tz))) return false;
    tzset();
    return true;
}

int64_t system_zone_offset(int64_t t) {
    time_t instant = static_cast<time_t>(t);
    struct tm local;
    if (!localtime_r(&instant, &local)) return 0;
    return static_cast<int64_t>(local.tm_gmtoff);
}
