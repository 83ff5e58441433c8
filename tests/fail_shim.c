/* Loaded with LD_PRELOAD: makes the calls named in TAMOZ_FAIL (a comma list
   of ftruncate, futimens, pread, opendir, write, fsync) fail with EIO (opendir:
   EACCES; write: ENOSPC, as on a full disk, for files but the standard
   streams, once TAMOZ_FAIL_FROM bytes have been written to them),
   so that tests take the program's real failure paths; rename-xdev and
   rename-rofs make renameat2 fail as across file systems (EXDEV) or on a
   read-only one (EROFS) (rename-rofs: linkat too), and noatime makes an open with O_NOATIME fail as
   for a file of another user (EPERM). pread fails only from
   the offset in TAMOZ_FAIL_FROM on (0 when not given); opendir, and openat of
   a directory, only for a directory whose name holds "unreadable"; tmpfile
   makes an unnamed file (O_TMPFILE) one the file system cannot make. TAMOZ_CHANGE=grow or rewrite makes
   the first read of a file be followed by another program's change to it:
   bytes appended, or the same bytes written over it (a copy made in place).
   TAMOZ_READ_DELAY_MS makes every pread take that many milliseconds more,
   as from a slow disk: a check of a few MiB then runs for seconds, whatever
   the machine. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int failing(const char *call) {
    const char *list = getenv("TAMOZ_FAIL");
    return list && strstr(list, call);
}

static void *real(const char *name) { return dlsym(RTLD_NEXT, name); }

int ftruncate(int fd, off_t length) {
    if (failing("ftruncate")) {
        errno = EIO;
        return -1;
    }
    int (*call)(int, off_t);
    *(void **)(&call) = real("ftruncate");
    return call(fd, length);
}

int futimens(int fd, const struct timespec times[2]) {
    if (failing("futimens")) {
        errno = EIO;
        return -1;
    }
    int (*call)(int, const struct timespec *);
    *(void **)(&call) = real("futimens");
    return call(fd, times);
}

static void change_once(int fd) {
    static int changed = 0;
    const char *how = getenv("TAMOZ_CHANGE");
    if (!how || changed) return;
    changed = 1;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    struct timespec pause = {0, 20 * 1000 * 1000}; /* a time stamp the open cannot have seen */
    nanosleep(&pause, NULL);
    if (strcmp(how, "grow") == 0) {
        int other = open(path, O_WRONLY | O_APPEND);
        if (other >= 0 && write(other, "appended", 8) != 8) abort();
        if (other >= 0) close(other);
    } else {
        int other = open(path, O_RDWR);
        char bytes[65536];
        ssize_t n = other >= 0 ? pread(other, bytes, sizeof bytes, 0) : -1;
        if (n > 0 && pwrite(other, bytes, (size_t)n, 0) != n) abort();
        if (other >= 0) close(other);
    }
}

DIR *opendir(const char *name) {
    if (failing("opendir") && strstr(name, "unreadable")) {
        errno = EACCES;
        return NULL;
    }
    DIR *(*call)(const char *);
    *(void **)(&call) = real("opendir");
    return call(name);
}

/* The name given to an unnamed file, refused as a rename would be. */
int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (failing("rename-rofs")) {
        errno = EROFS;
        return -1;
    }
    int (*call)(int, const char *, int, const char *, int);
    *(void **)(&call) = real("linkat");
    return call(from_dir, from, to_dir, to, flags);
}

int openat(int dir, const char *name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (failing("tmpfile") && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (failing("opendir") && (flags & O_DIRECTORY) && (flags & O_TMPFILE) != O_TMPFILE && strstr(name, "unreadable")) {
        errno = EACCES;
        return -1;
    }
    int (*call)(int, const char *, int, ...);
    *(void **)(&call) = real("openat");
    return call(dir, name, flags, mode);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    const char *from = getenv("TAMOZ_FAIL_FROM");
    if (failing("pread") && offset >= (from ? atoll(from) : 0)) {
        errno = EIO;
        return -1;
    }
    const char *delay = getenv("TAMOZ_READ_DELAY_MS");
    if (delay) {
        long ms = atol(delay);
        struct timespec wait = {ms / 1000, ms % 1000 * 1000000L};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    ssize_t (*call)(int, void *, size_t, off_t);
    *(void **)(&call) = real("pread");
    ssize_t n = call(fd, buffer, count, offset);
    change_once(fd);
    return n;
}

ssize_t write(int fd, const void *buffer, size_t count) {
    static long long written = 0;
    const char *from = getenv("TAMOZ_FAIL_FROM");
    if (fd > 2 && failing("write")) {
        long long room = (from ? atoll(from) : 0) - written;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)count > room) count = (size_t)room;
        written += (long long)count;
    }
    ssize_t (*call)(int, const void *, size_t);
    *(void **)(&call) = real("write");
    return call(fd, buffer, count);
}

int fsync(int fd) {
    if (failing("fsync")) {
        errno = EIO;
        return -1;
    }
    int (*call)(int);
    *(void **)(&call) = real("fsync");
    return call(fd);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
    if (failing("rename-xdev") || failing("rename-rofs")) {
        errno = failing("rename-xdev") ? EXDEV : EROFS;
        return -1;
    }
    int (*call)(int, const char *, int, const char *, unsigned int);
    *(void **)(&call) = real("renameat2");
    return call(from_dir, from, to_dir, to, flags);
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (failing("noatime") && (flags & O_NOATIME)) {
        errno = EPERM;
        return -1;
    }
    int (*call)(const char *, int, ...);
    *(void **)(&call) = real("open");
    return call(path, flags, mode);
}
