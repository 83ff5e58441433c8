// The time-stamp step: the archive file takes the stamp of its newest entry.
#include <stdio.h>

#include "archive/archive.h"
#include "cli/options.h"
#include "platform/console.h"

int adjust_time_stamp(FileHandle fh, DosStamp newest, int result) {
    // A newest stamp of 0 means no entry time at all: there is nothing to give the file.
    if (options.opt_time && newest != 0) {
        int64_t mtime = 0;
        fs_get_mtime(fh, &mtime);
        DosStamp file_stamp = pack_stamp(unix_to_local(mtime));
        DosStamp now = pack_stamp(unix_to_local(clock_now()));
        if (file_stamp != newest) {
            if (newest <= now || options.opt_time == '2') {
                if (fs_set_mtime(fh, local_to_unix(newest)) != 0) {
                    printf("   can't set timestamp ");
                    result = -1;
                } else {
                    print_stamp("    %02ld-%02ld-%02ld %02ld:%02ld:%02ld ", newest);
                    result |= 1;
                }
            } else {
                printf("   future timestamp !? ");
                result |= 1;
            }
        }
    }
    fs_close(fh);
    return result;
}
