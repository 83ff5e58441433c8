// File services over POSIX descriptors.
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

FileHandle fs_open(const char *name) {
    struct stat st;
    // Refuse anything but a writable regular file before opening it, so that
    // no device or FIFO is ever opened; the fstat below guards against a swap.
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return -1;
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    char *at = static_cast<char *>(buffer);
    long done = 0;
    while (done < count) {
        ssize_t n = read(fh, at + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    int whence = from == FS_SET ? SEEK_SET : from == FS_CUR ? SEEK_CUR : SEEK_END;
    off_t pos = lseek(fh, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int fs_truncate(FileHandle fh, int64_t length) {
    int rc;
    do rc = ftruncate(fh, static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int fs_get_mtime(FileHandle fh, int64_t *unix_time) {
    struct stat st;
    if (fstat(fh, &st) != 0) return -1;
    *unix_time = static_cast<int64_t>(st.st_mtime);
    return 0;
}

int fs_set_mtime(FileHandle fh, int64_t unix_time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_time);
    times[1].tv_nsec = 0;
    return futimens(fh, times) == 0 ? 0 : -1;
}

void fs_close(FileHandle fh) { close(fh); }

int fs_rename_noreplace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // The file system cannot rename without replacing: a hard link fails
    // when the destination exists, so it never replaces either.
    if (link(from, to) != 0) return -1;
    if (unlink(from) != 0) {
        unlink(to);
        return -1;
    }
    return 0;
}

int dir_each_file(const char *dir, void (*found)(const char *name, void *context), void *context) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        found(e->d_name, context);
    }
    closedir(d);
    return 0;
}
