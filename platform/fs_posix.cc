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

#include <string>

const char fs_separator = '/';

bool fs_is_separator(char c) { return c == '/'; }

// An open file: its descriptor, the program's position in it, what fstat
// reported when it was opened, and one block of its bytes, so that the small
// reads of the header reader and the locator cost no system call when the
// block holds them. A block starts at 4 KiB; while the reads go on right
// behind it (headers close together) each new one is twice as long, up to
// 64 KiB, and a read elsewhere (a skip over an entry's data) starts again at
// 4 KiB, so that sparse headers cost no more than one small read each.
static const long small_block = 4096, large_block = 65536;
// A read at most this far behind the block counts as going on right behind it.
static const int64_t close_behind = 64;

struct OpenFile {
    bool in_use;
    int fd;
    int64_t position, size;
    struct stat opened;  // as the open saw it
    int64_t block_at;
    long block_length, block_size;
    char block[large_block];
};

static const int max_open_files = 4;
static OpenFile open_files[max_open_files];
static int last_error = 0;

static OpenFile *file_of(FileHandle fh) {
    if (static_cast<unsigned>(fh) >= static_cast<unsigned>(max_open_files) || !open_files[fh].in_use) return nullptr;
    return &open_files[fh];
}

static bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileHandle fs_open(const char *name, bool for_writing) {
    int slot = 0;
    while (slot < max_open_files && open_files[slot].in_use) ++slot;
    if (slot == max_open_files) return -1;
    // Only a regular file is ever opened: opening a FIFO or a device can act
    // (release a waiting reader, rewind a tape, arm a watchdog).
    struct stat named;
    if (stat(name, &named) != 0 || !S_ISREG(named.st_mode) || !(named.st_mode & S_IWUSR)) return -1;
    if (!for_writing && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return -1;
    // Non-blocking, in case something else has taken the name since.
    int fd = open(name, (for_writing ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    OpenFile &f = open_files[slot];
    if (fstat(fd, &f.opened) != 0 || !S_ISREG(f.opened.st_mode) || !(f.opened.st_mode & S_IWUSR) ||
        f.opened.st_dev != named.st_dev || f.opened.st_ino != named.st_ino) {
        close(fd);
        return -1;
    }
    f.in_use = true;
    f.fd = fd;
    f.position = 0;
    f.size = static_cast<int64_t>(f.opened.st_size);
    f.block_at = 0;
    f.block_length = 0;
    f.block_size = small_block;
    return slot;
}

static ssize_t read_at(int fd, char *to, size_t count, int64_t at) {
    ssize_t n;
    do n = pread(fd, to, count, static_cast<off_t>(at));
    while (n < 0 && errno == EINTR);
    return n;
}

// Fills the block with the bytes at position. -1 on a read error.
static long fill_block(OpenFile *f, int64_t position) {
    int64_t behind = position - (f->block_at + f->block_length);
    f->block_size = behind >= 0 && behind <= close_behind && f->block_length == f->block_size
                        ? (f->block_size < large_block ? f->block_size * 2 : large_block)
                        : small_block;
    int64_t at = position - position % small_block;  // aligned blocks
    ssize_t n = read_at(f->fd, f->block, static_cast<size_t>(f->block_size), at);
    f->block_at = at;
    f->block_length = n > 0 ? static_cast<long>(n) : 0;
    return n < 0 ? -1 : 0;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    int64_t in_block = f->position - f->block_at;
    if (in_block >= 0 && in_block <= f->block_length - count) {  // the usual case: all of it in the block
        memcpy(buffer, f->block + in_block, static_cast<size_t>(count));
        f->position += count;
        return count;
    }
    char *to = static_cast<char *>(buffer);
    long done = 0;
    while (done < count && f->position < f->size) {
        in_block = f->position - f->block_at;
        if (in_block >= 0 && in_block < f->block_length) {
            long n = static_cast<long>(f->block_length - in_block);
            if (n > count - done) n = count - done;
            memcpy(to + done, f->block + in_block, static_cast<size_t>(n));
            f->position += n;
            done += n;
            continue;
        }
        if (count - done >= large_block) {  // a large read goes straight to the caller
            ssize_t n = read_at(f->fd, to + done, static_cast<size_t>(count - done), f->position);
            if (n < 0) return -1;
            if (n == 0) break;
            f->position += n;
            done += static_cast<long>(n);
            continue;
        }
        if (fill_block(f, f->position) < 0) return -1;
        if (f->block_length <= f->position - f->block_at) break;  // the file ends before the position
    }
    return done;
}

const uint8_t *fs_peek(FileHandle fh, long want, int64_t *position, long *available) {
    *available = 0;
    OpenFile *f = file_of(fh);
    if (!f) return nullptr;
    *position = f->position;
    int64_t in_block = f->position - f->block_at;
    bool to_the_end = f->block_at + f->block_length >= f->size;  // reading again would give no more
    if (in_block < 0 || in_block >= f->block_length || (in_block > f->block_length - want && !to_the_end)) {
        if (f->position >= f->size || fill_block(f, f->position) < 0) return nullptr;
        in_block = f->position - f->block_at;
        if (in_block >= f->block_length) return nullptr;
    }
    *available = static_cast<long>(f->block_length - in_block);
    return reinterpret_cast<const uint8_t *>(f->block) + in_block;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    int64_t base = from == FS_SET ? 0 : from == FS_CUR ? f->position : f->size;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

int64_t fs_next_data(FileHandle fh, int64_t from) {
    OpenFile *f = file_of(fh);
    if (!f || from >= f->size) return from;
#ifdef SEEK_DATA
    off_t data = lseek(f->fd, static_cast<off_t>(from), SEEK_DATA);
    if (data >= 0) return static_cast<int64_t>(data);
    if (errno == ENXIO) return f->size;  // a hole to the end
#endif
    return from;
}

int fs_truncate(FileHandle fh, int64_t length) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    struct stat now;
    if (fstat(f->fd, &now) != 0) {
        last_error = errno;
        return -1;
    }
    if (now.st_size != f->opened.st_size || !same_time(now.st_mtim, f->opened.st_mtim) ||
        !same_time(now.st_ctim, f->opened.st_ctim)) {
        last_error = EAGAIN;
        return -1;
    }
    int rc;
    do rc = ftruncate(f->fd, static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) last_error = errno;
    f->block_length = 0;
    if (rc != 0) return -1;
    f->size = length;
    return 0;
}

int fs_get_mtime(FileHandle fh, int64_t *unix_time) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    *unix_time = static_cast<int64_t>(f->opened.st_mtime);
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
    return futimens(f->fd, times) == 0 ? 0 : -1;
}

int fs_restore_times(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    struct timespec times[2] = {f->opened.st_atim, f->opened.st_mtim};
    return futimens(f->fd, times) == 0 ? 0 : -1;
}

FileId fs_file_id(FileHandle fh) {
    FileId id;
    if (OpenFile *f = file_of(fh)) {
        id.device = static_cast<uint64_t>(f->opened.st_dev);
        id.inode = static_cast<uint64_t>(f->opened.st_ino);
    }
    return id;
}

void fs_close(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return;
    close(f->fd);
    f->in_use = false;
}

static MoveResult failed(int error) {
    last_error = error;
    return error == EEXIST ? MOVE_EXISTS : error == ENOENT || error == ENOTDIR ? MOVE_NO_DIRECTORY : MOVE_FAILED;
}

// Renames without ever replacing a file.
static int rename_noreplace(const char *from, int dir, const char *to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    // A hard link fails when the destination exists, so it never replaces either.
    if (linkat(AT_FDCWD, from, dir, to, 0) != 0) return -1;
    if (unlink(from) != 0) {
        int error = errno;
        unlinkat(dir, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

MoveResult fs_move_into(const char *dir, const char *name, const char *from, FileId id, bool check_only) {
    struct stat st;
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        int error = errno;
        if (lstat(dir, &st) == 0 && S_ISLNK(st.st_mode)) return MOVE_LINK;
        return failed(error);
    }
    MoveResult result = MOVE_DONE;
    if (lstat(from, &st) != 0) {
        result = MOVE_CHANGED;
    } else if (S_ISLNK(st.st_mode)) {
        result = MOVE_LINK;
    } else if (static_cast<uint64_t>(st.st_dev) != id.device || static_cast<uint64_t>(st.st_ino) != id.inode) {
        result = MOVE_CHANGED;
    } else if (check_only) {
        std::string parent(name);
        size_t cut = parent.rfind('/');
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) result = MOVE_EXISTS;
        else if (errno != ENOENT) result = failed(errno);
        else if (cut != std::string::npos && (fstatat(dfd, parent.substr(0, cut).c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)))
            result = MOVE_NO_DIRECTORY;
    } else if (rename_noreplace(from, dfd, name) != 0) {
        result = failed(errno);
    }
    close(dfd);
    return result;
}

const char *fs_error_text() { return strerror(last_error); }

bool fs_is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int dir_each_entry(const char *dir, void (*found)(const char *name, bool is_directory, void *context), void *context) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int type = e->d_type;
        if (type == DT_UNKNOWN) {  // the file system does not tell: ask without following a link
            struct stat st;
            if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_LNK) {  // a link to a regular file counts as the file; a link to a directory is not entered
            struct stat st;
            if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
        }
        if (type == DT_REG || type == DT_DIR) found(e->d_name, type == DT_DIR, context);
    }
    closedir(d);
    return 0;
}
