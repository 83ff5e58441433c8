// File services over POSIX descriptors.
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// An open file: its descriptor, the program's position in it, what fstat
// reported when it was opened (kept up to date by the cut and the stamp), and
// one block of its bytes, so that the small reads of the header reader and
// the locator cost no system call when the block holds them.
struct OpenFile {
    bool in_use;
    int fd;
    int64_t position, size, mtime;
    bool mtime_known;
    int64_t block_at;
    long block_length;
    char block[4096];
};

static const int max_open_files = 4;
static OpenFile open_files[max_open_files];

static OpenFile *file_of(FileHandle fh) {
    if (fh < 0 || fh >= max_open_files || !open_files[fh].in_use) return nullptr;
    return &open_files[fh];
}

FileHandle fs_open(const char *name) {
    int slot = 0;
    while (slot < max_open_files && open_files[slot].in_use) ++slot;
    if (slot == max_open_files) return -1;
    // Non-blocking, so that a FIFO or device cannot hold the open; refused by fstat below.
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, 0);  // clears O_NONBLOCK
    OpenFile &f = open_files[slot];
    f.in_use = true;
    f.fd = fd;
    f.position = 0;
    f.size = static_cast<int64_t>(st.st_size);
    f.mtime = static_cast<int64_t>(st.st_mtime);
    f.mtime_known = true;
    f.block_at = 0;
    f.block_length = 0;
    return slot;
}

static ssize_t read_at(int fd, char *to, size_t count, int64_t at) {
    ssize_t n;
    do n = pread(fd, to, count, static_cast<off_t>(at));
    while (n < 0 && errno == EINTR);
    return n;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    char *to = static_cast<char *>(buffer);
    long done = 0;
    while (done < count && f->position < f->size) {
        int64_t in_block = f->position - f->block_at;
        if (in_block >= 0 && in_block < f->block_length) {
            long n = static_cast<long>(f->block_length - in_block);
            if (n > count - done) n = count - done;
            memcpy(to + done, f->block + in_block, static_cast<size_t>(n));
            f->position += n;
            done += n;
            continue;
        }
        ssize_t n;
        if (count - done >= static_cast<long>(sizeof f->block)) {  // a large read goes straight to the caller
            n = read_at(f->fd, to + done, static_cast<size_t>(count - done), f->position);
            if (n > 0) {
                f->position += n;
                done += static_cast<long>(n);
            }
        } else {
            int64_t at = f->position - f->position % static_cast<int64_t>(sizeof f->block);  // aligned blocks
            n = read_at(f->fd, f->block, sizeof f->block, at);
            f->block_at = at;
            f->block_length = n > 0 ? static_cast<long>(n) : 0;
            if (n > 0 && f->block_length <= f->position - at) n = 0;  // the file ends before the position
        }
        if (n < 0) return -1;
        if (n == 0) break;
    }
    return done;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    int64_t base = from == FS_SET ? 0 : from == FS_CUR ? f->position : f->size;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

int fs_truncate(FileHandle fh, int64_t length) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    int rc;
    do rc = ftruncate(f->fd, static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    f->block_length = 0;
    f->mtime_known = false;
    if (rc != 0) return -1;
    f->size = length;
    return 0;
}

int fs_get_mtime(FileHandle fh, int64_t *unix_time) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    if (!f->mtime_known) {
        struct stat st;
        if (fstat(f->fd, &st) != 0) return -1;
        f->mtime = static_cast<int64_t>(st.st_mtime);
        f->mtime_known = true;
    }
    *unix_time = f->mtime;
    return 0;
}

int fs_set_mtime(FileHandle fh, int64_t unix_time) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_time);
    times[1].tv_nsec = 0;
    f->mtime_known = false;
    return futimens(f->fd, times) == 0 ? 0 : -1;
}

void fs_close(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return;
    close(f->fd);
    f->in_use = false;
}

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

const char path_separators[] = "/";
const bool utf8_file_names = false;
