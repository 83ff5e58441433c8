// The time-stamp step: the archive file takes the stamp of its newest entry.
#include "archive/archive.h"
#include "platform/console.h"

int adjust_time_stamp(FileHandle fh, DosStamp newest, int result, bool cut, bool read_only,
                      const ArchiveOptions &options, Report &report) {
    bool set = false;
    if (read_only) {  // said in place of the stamp: this file is checked, never changed
        report.stamp(STAMP_READ_ONLY, newest);
        result |= 1;
    } else if (!options.time) {
        report.stamp(STAMP_OFF, newest);
    } else if (newest == 0) {  // no entry time at all: there is nothing to give the file
        report.stamp(STAMP_UNCHANGED, newest);
    } else {
        int64_t mtime = 0;
        fs_get_mtime(fh, &mtime);  // as the file was before any cut
        DosStamp file_stamp = pack_stamp(unix_to_local(mtime));
        DosStamp now = pack_stamp(unix_to_local(clock_now()));
        if (file_stamp == newest) {
            report.stamp(STAMP_UNCHANGED, newest);
        } else if (newest <= now || options.time == '2') {
            if (!options.dry_run && fs_set_mtime(fh, local_to_unix(newest)) != 0) {
                report.stamp(STAMP_FAILED, newest);
                result = -1;
            } else {
                report.stamp(STAMP_SET, newest);
                set = true;
                result |= 1;
            }
        } else {
            report.stamp(STAMP_FUTURE, newest);
            result |= 1;
        }
    }
    // A cut sets the file's times to its moment; when no stamp was set, the
    // file keeps the date it had (often the only record of when it was fetched).
    if (cut && !set && !options.dry_run) fs_restore_times(fh);
    fs_close(fh);
    return result;
}
