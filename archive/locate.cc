// Finding the archive inside a file: plain, behind a program, or behind a prefix.
#include <string.h>

#include "archive/archive.h"

static const int64_t first_window = 2;      // a candidate is a header's byte 2
static const int64_t last_window = 20480;   // windows up to 19970
static const long window_step = 512;

bool has_header_signature(const uint8_t *p, bool any_system) {
    return p[0] == '-' && p[1] == 'l' && p[2] == 'h' && p[4] == '-' && (p[17] == 0x20 || any_system) && p[18] < 7;
}

int64_t find_archive_start(ArchiveContext &c, FileHandle fh, bool any_system) {
    for (int64_t window = first_window; window <= last_window; window += window_step) {
        fs_seek(fh, window, FS_SET);
        memset(c.io_buffer, 0, sizeof c.io_buffer);
        long n = fs_read(fh, c.io_buffer, IO_BUFFER_SIZE);
        if (n == 0) break;  // at the end of the file: no later window reads a byte either
        // The attribute byte must have been read: with /X it is not tested.
        for (long i = 0; i < window_step && i + 17 < n; ++i)
            if (has_header_signature(c.io_buffer + i, any_system)) return window + i - 2;
    }
    return -1;
}
