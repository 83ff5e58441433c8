// The time-stamp step: the archive file takes the stamp of its newest entry.
#include "archive/archive.h"
#include "platform/console.h"

StampAction stamp_rule(DosStamp newest, const ArchiveOptions &options) {
    if (options.time == TIME_KEEP) return STAMP_OFF;
    if (newest == 0) return STAMP_UNCHANGED;  // no entry time at all: there is nothing to give the file
    DosStamp now = pack_stamp(unix_to_local(clock_now()));
    return newest <= now || options.time == TIME_SET_ANY ? STAMP_SET : STAMP_FUTURE;
}

// True when the file has the stamp already (as before any cut).
static bool has_stamp(FileHandle fh, DosStamp stamp) {
    int64_t mtime = 0;
    fs_get_mtime(fh, &mtime);
    return pack_stamp(unix_to_local(mtime)) == stamp;
}

int adjust_time_stamp(FileHandle fh, DosStamp newest, int result, bool cut, bool read_only,
                      const ArchiveOptions &options, Report &report, StampAction *done) {
    // Said in place of the stamp for a read-only file: it is checked, never changed.
    StampAction rule = read_only                                                      ? STAMP_READ_ONLY
                       : options.time != TIME_KEEP && newest && has_stamp(fh, newest) ? STAMP_UNCHANGED
                                                                                      : stamp_rule(newest, options);
    if (rule == STAMP_SET && !options.dry_run && fs_set_mtime(fh, local_to_unix(newest)) != 0) {
        rule = STAMP_FAILED;
        result = -1;
    }
    bool set = rule == STAMP_SET;
    if (rule == STAMP_SET || rule == STAMP_FUTURE || rule == STAMP_READ_ONLY) result |= 1;
    report.stamp(rule, newest);
    if (done) *done = rule;
    // A cut sets the file's times to its moment; when no stamp was set, the
    // file keeps the date it had (often the only record of when it was fetched).
    // A read-only file was not cut, and its times are not touched.
    if (cut && !set && !options.dry_run && !read_only) fs_restore_times(fh);
    return result;
}
