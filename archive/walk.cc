// process_archive: open and locate, walk the headers to the end marker with
// the /A2 listing, then cut the dust behind the archive.
#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "cli/classes.h"
#include "cli/names.h"
#include "cli/options.h"

static const char list_head[] =
    "\n STARTp DATAp  NEXTp  ORG    ARC  OsLvTy CRC EXT  DATE   TIME  \n"
    " ------+------+------+------+------+---+----+---+------+------+\n";

static const int64_t big_dust = 1024;  // kept unless /I

static void print_listing_row() {
    const HeaderInfo &h = header_info;
    printf("%7lld%7lld%7lld%7lld%7lld %c%d%c %04X %-3s ", static_cast<long long>(h.startp),
           static_cast<long long>(h.datap), static_cast<long long>(h.nextp), static_cast<long long>(h.org_size),
           static_cast<long long>(h.arc_size), static_cast<unsigned char>(h.os_id), h.level,
           static_cast<unsigned char>(h.method_char), h.crc, h.ext);
    print_stamp("%02ld%02ld%02ld %02ld%02ld%02ld ", h.stamp);
    printf("%2d:%s\n", h.name_len, h.name ? shown_entry_name(h.name) : "(null)");
}

// A buffer for looking through the dust: a window, its overlap, and as many
// bytes again that are cleared behind whatever was read.
static const long tail_window = 65536;
static uint8_t tail_buffer[tail_window + 2 * WINDOW_OVERLAP];

// True when the bytes from `from` to the end of the file hold a header
// signature (a header's bytes 2 to 20): such a tail is a second archive,
// entries that the walk missed, or the rest of a header whose first byte was
// taken for the end marker.
static bool tail_holds_header(FileHandle fh, int64_t from, int64_t size) {
    for (int64_t window = from; window < size; window += tail_window) {
        fs_seek(fh, window, FS_SET);
        long n = fs_read(fh, tail_buffer, tail_window + WINDOW_OVERLAP);
        if (n < 0) return true;  // cannot look: cut nothing
        memset(tail_buffer + n, 0, WINDOW_OVERLAP);  // what the test may read beyond the bytes read
        for (long i = 0; i < tail_window && i < n; ++i)
            if (has_header_signature(tail_buffer + i)) return true;
    }
    return false;
}

// The dust decision: prints the 26-column field and returns the result so far.
static int trim_dust(FileHandle fh, int64_t size, int64_t end) {
    long long dust = size - end;
    if (dust >= big_dust && !options.opt_erase) {
        printf("ish?  %6lld Bytes over   ", dust);
        return -1;
    }
    if (dust == 0) {
        printf("%26s", "");
        return 0;
    }
    if (tail_holds_header(fh, end, size)) {
        printf("lzh?  %6lld Bytes over   ", dust);
        return -1;
    }
    if (fs_truncate(fh, end) != 0) {
        printf("can't cut %6lld Bytes    ", dust);
        return -1;
    }
    printf("%8lld -%8lld =%6lld", static_cast<long long>(size), static_cast<long long>(end), dust);
    return 1;
}

int process_archive(const char *arg) {
    printf("%-20s", shown_file_name(arg));
    FileHandle fh = fs_open(arg);
    if (fh < 0) {
        printf("   can't open     ");
        return -1;
    }
    int64_t size = fs_seek(fh, 0, FS_END);
    int64_t start = find_archive_start(fh);
    if (start < 0) {
        fs_close(fh);
        return 0;
    }
    fs_seek(fh, start, FS_SET);
    printf(start == 128 ? "m  " : start != 0 ? "e  " : ":  ");

    if (options.opt_all == '2') printf("%s", list_head);
    DosStamp newest = 0;
    for (;;) {
        int status = static_cast<signed char>(read_header(fh));
        if (options.opt_all == '2' && status != 1) print_listing_row();
        if (status == 1) break;
        if (status == -128) {
            fs_close(fh);
            return -1;
        }
        if (status != 0) {
            printf("broken file? (%d)", status);
            fs_close(fh);
            return -1;
        }
        if (newest <= header_info.stamp) newest = header_info.stamp;
        select_class();
    }
    int64_t end = fs_seek(fh, 0, FS_CUR);
    if (size < end) {
        printf("-? internal error or broken archive");
        fs_close(fh);
        return -1;
    }
    return adjust_time_stamp(fh, newest, trim_dust(fh, size, end));
}
