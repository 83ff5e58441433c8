// A data check's fault, in words: what every decoder ends a damaged entry with.
#include <stdarg.h>
#include <stdio.h>

#include "archive/data_check.h"

const char unreadable_text[] = "the file could not be read";

void fail(DataResult &r, DataCheck check, const char *format, ...) {
    r.check = check;
    va_list args;
    va_start(args, format);
    vsnprintf(r.detail, sizeof r.detail, format, args);
    va_end(args);
}
