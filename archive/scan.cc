// The forward look through a file's bytes.
#include "archive/scan.h"

#include <string.h>

bool scan_window(ScanMemory &memory, FileHandle fh, int64_t from, int64_t size, ScanWindow &w, bool *failed) {
    *failed = false;
    if (size - from > SCAN_WINDOW) from = fs_next_data(fh, from);
    if (from >= size) return false;
    long want = size - from < SCAN_WINDOW + SCAN_LOOKAHEAD ? static_cast<long>(size - from)
                                                                : SCAN_WINDOW + SCAN_LOOKAHEAD;
    fs_seek(fh, from, FS_SET);
    long n = fs_read(fh, memory.bytes, want);
    if (n <= 0) {
        *failed = n < 0;
        return false;
    }
    memset(memory.bytes + n, 0, SCAN_LOOKAHEAD);  // what the tests may read beyond the bytes read
    w.at = from;
    w.length = n < SCAN_WINDOW ? n : SCAN_WINDOW;
    w.bytes = memory.bytes;
    return true;
}
