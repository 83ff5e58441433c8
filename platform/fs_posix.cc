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

#include "platform/file_block.h"

const char fs_separator = '/';

bool fs_is_separator(char c) { return c == '/'; }

// An open file: its descriptor, what fstat reported when it was opened, and
// its position with one block of its bytes (platform/file_block.h), so that
// the small reads of the header reader and the locator cost no system call
// when the block holds them.
struct OpenFile {
    bool in_use;
    int fd;
    struct stat opened;  // as the open saw it
    FileBlock bytes;
    std::string temporary;  // a file fs_create_temporary made: its path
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

// Reads at a position; the file's offset, which nothing else uses, stays.
static long read_at(const void *file, char *to, long count, int64_t at) {
    int fd = static_cast<const OpenFile *>(file)->fd;
    ssize_t n;
    do n = pread(fd, to, static_cast<size_t>(count), static_cast<off_t>(at));
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// A slot for a file to open, or -1.
static int free_slot() {
    int slot = 0;
    while (slot < max_open_files && open_files[slot].in_use) ++slot;
    return slot < max_open_files ? slot : -1;
}

FileHandle fs_open(const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    int slot = free_slot();
    if (slot < 0) return -1;
    if (read_only) *read_only = false;
    // Only a regular file is ever opened: opening a FIFO or a device can act
    // (release a waiting reader, rewind a tape, arm a watchdog).
    struct stat named;
    if (stat(name, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    bool writable = (named.st_mode & S_IWUSR) && (for_writing || faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0);
    if (!writable) {
        if (!read_only || for_writing) return -1;
        *read_only = true;
    }
    // Non-blocking, in case something else has taken the name since.
    int flags = (for_writing ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
#ifdef O_NOATIME
    // Reading alone (a dry run) leaves even the access time as it was, where
    // the system lets it: for the user's own files (root's: any); refused, the
    // file is opened as usual.
    if ((!for_writing || keep_access_time) && (named.st_uid == geteuid() || geteuid() == 0)) {
        fd = open(name, flags | O_NOATIME);
        if (fd < 0 && errno != EPERM) return -1;
    }
#endif
    if (fd < 0) fd = open(name, flags);
    if (fd < 0) return -1;
    OpenFile &f = open_files[slot];
    if (fstat(fd, &f.opened) != 0 || !S_ISREG(f.opened.st_mode) || (writable && !(f.opened.st_mode & S_IWUSR)) ||
        f.opened.st_dev != named.st_dev || f.opened.st_ino != named.st_ino) {
        close(fd);
        return -1;
    }
    f.in_use = true;
    f.fd = fd;
    block_open(f.bytes, &f, read_at, static_cast<int64_t>(f.opened.st_size));
    return slot;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenFile *f = file_of(fh);
    return f ? block_read(f->bytes, buffer, count) : -1;
}

const uint8_t *fs_peek(FileHandle fh, long want, int64_t *position, long *available) {
    OpenFile *f = file_of(fh);
    if (f) return block_peek(f->bytes, want, position, available);
    *available = 0;
    return nullptr;
}

int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from) {
    OpenFile *f = file_of(fh);
    return f ? block_seek(f->bytes, offset, from) : -1;
}

int64_t fs_next_data(FileHandle fh, int64_t from) {
    OpenFile *f = file_of(fh);
    if (!f || from >= f->bytes.size) return from;
#ifdef SEEK_DATA
    off_t data = lseek(f->fd, static_cast<off_t>(from), SEEK_DATA);
    if (data >= 0) return static_cast<int64_t>(data);
    if (errno == ENXIO) return f->bytes.size;  // a hole to the end
#endif
    return from;
}

// True when the file is as the open saw it; else last_error tells why not.
static bool unchanged(const OpenFile &f) {
    struct stat now;
    if (fstat(f.fd, &now) != 0) {
        last_error = errno;
        return false;
    }
    if (now.st_size != f.opened.st_size || !same_time(now.st_mtim, f.opened.st_mtim) ||
        !same_time(now.st_ctim, f.opened.st_ctim)) {
        last_error = EAGAIN;
        return false;
    }
    return true;
}

bool fs_unchanged(FileHandle fh) {
    OpenFile *f = file_of(fh);
    return f && unchanged(*f);
}

int fs_truncate(FileHandle fh, int64_t length) {
    OpenFile *f = file_of(fh);
    if (!f || !unchanged(*f)) return -1;
    int rc;
    do rc = ftruncate(f->fd, static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) last_error = errno;
    if (rc != 0) {
        block_cut(f->bytes, f->bytes.size);
        return -1;
    }
    block_cut(f->bytes, length);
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
    return error == EEXIST                       ? MOVE_EXISTS
           : error == ENOENT || error == ENOTDIR ? MOVE_NO_DIRECTORY
           : error == EXDEV                      ? MOVE_OTHER_DEVICE
                                                 : MOVE_FAILED;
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

bool fs_name_taken(const char *name) {
    struct stat st;
    return lstat(name, &st) == 0;
}

// The directory part of a path: up to its last "/", "" for none.
static std::string directory_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

FileHandle fs_create_temporary(const char *name) {
    int slot = free_slot();
    if (slot < 0) {
        last_error = EMFILE;
        return -1;
    }
    // A name of this process that no file has; a new file's mode under the umask.
    std::string dir = directory_of(name);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = dir + ".tamoz-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            last_error = errno;
            return -1;
        }
        OpenFile &f = open_files[slot];
        if (fstat(fd, &f.opened) != 0) {
            last_error = errno;
            close(fd);
            unlink(path.c_str());
            return -1;
        }
        f.in_use = true;
        f.fd = fd;
        f.temporary = path;
        block_open(f.bytes, &f, read_at, 0);
        return slot;
    }
    last_error = EEXIST;
    return -1;
}

int fs_write(FileHandle fh, const void *bytes, long count) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t n = write(f->fd, p, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            last_error = n < 0 ? errno : ENOSPC;
            return -1;
        }
        p += n;
        count -= static_cast<long>(n);
    }
    return 0;
}

int fs_flush(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    int rc;
    do rc = fsync(f->fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) last_error = errno;
    return rc == 0 ? 0 : -1;
}

// Closes a temporary file; its path, which stays.
static std::string close_temporary(OpenFile &f, int *error) {
    std::string path = f.temporary;
    *error = close(f.fd) == 0 || errno == EINTR ? 0 : errno;
    f.in_use = false;
    f.temporary.clear();
    return path;
}

MoveResult fs_keep_temporary(FileHandle fh, const char *name) {
    OpenFile *f = file_of(fh);
    if (!f) return MOVE_FAILED;
    int error;
    std::string path = close_temporary(*f, &error);
    if (error == 0 && rename_noreplace(path.c_str(), AT_FDCWD, name) != 0) error = errno;
    if (error != 0) {
        unlink(path.c_str());
        last_error = error;
        return error == EEXIST ? MOVE_EXISTS : MOVE_FAILED;
    }
    // The new name itself on the disk too.
    std::string dir = directory_of(name);
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return MOVE_DONE;
}

void fs_remove_temporary(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return;
    int error;
    unlink(close_temporary(*f, &error).c_str());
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
