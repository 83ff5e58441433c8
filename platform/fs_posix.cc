// File services over POSIX descriptors.
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/file_block.h"

const char fs_separator = '/';

bool fs_is_separator(char c) { return c == '/'; }

bool fs_is_relative(const char *path) { return path[0] != '/'; }

// An open file: its descriptor, what fstat reported when it was opened, and
// its position with one block of its bytes (platform/file_block.h), so that
// the small reads of the header reader and the locator cost no system call
// when the block holds them.
struct OpenFile {
    bool in_use;
    int fd;
    struct stat opened;  // as the open saw it
    FileBlock bytes;
    // A file that fs_create_temporary made: its directory (as the *at calls
    // take it), its temporary name ("" for an unnamed one) and the name it
    // is to take, both in it.
    int dir = AT_FDCWD;
    std::string temporary, keep_as;
    bool unnamed = false;
};

static OpenFiles<OpenFile> open_files;
static thread_local int last_error = 0;

static OpenFile *file_of(FileHandle fh) { return open_files.of(fh); }

#ifdef O_PATH
static const int search_only = O_PATH;  // enough to look up names in it, whatever its read permission
#else
static const int search_only = O_RDONLY;
#endif

// A name as the *at calls take it: the directory that holds its last
// component and that component. A path the system would refuse as too long
// (beyond PATH_MAX, as deep in a tree as /S may go) is opened a piece at a
// time, each piece resolved as the whole path would be; a shorter one is
// taken from the current directory as it is.
class PathAt {
  public:
    explicit PathAt(const char *path) : last(path) {
        size_t length = strlen(path);
        if (length < PATH_MAX) return;
        const char *end = strrchr(path, '/');  // a component is far shorter than PATH_MAX
        if (!end) {
            last_error = ENAMETOOLONG;
            failed = true;
            return;
        }
        last = end + 1;
        std::string piece;
        const char *s = path;
        if (*s == '/') {
            dir = open("/", search_only | O_DIRECTORY | O_CLOEXEC);
            while (*s == '/') ++s;
        }
        while (s < end && (dir >= 0 || dir == AT_FDCWD)) {
            const char *stop = s + (end - s < PATH_MAX - 1 ? end - s : PATH_MAX - 1);
            while (stop < end && *stop != '/') --stop;  // the piece ends at a separator
            piece.assign(s, static_cast<size_t>(stop - s));
            int next = openat(dir, piece.c_str(), search_only | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) close(dir);
            dir = next;
            for (s = stop; *s == '/'; ++s) {
            }
        }
        if (dir < 0 && dir != AT_FDCWD) {
            last_error = errno;
            failed = true;
        }
    }
    ~PathAt() {
        if (dir >= 0) close(dir);
    }
    PathAt(const PathAt &) = delete;
    PathAt &operator=(const PathAt &) = delete;
    int dir = AT_FDCWD;
    const char *last;
    bool failed = false;
};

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

static thread_local OpenRefusal last_refusal = REFUSED_NOTHING;

OpenRefusal fs_open_refusal() { return last_refusal; }

// A refusal of the open, and why.
static bool refused(OpenRefusal why, int error = 0) {
    last_refusal = why;
    if (error) last_error = error;
    return false;
}

// Why an open or a look at a name failed with `error` (errno).
static bool refused_for(int error) {
    if (error == ENOENT || error == ENOTDIR) return refused(REFUSED_MISSING, error);
    if (error == EROFS) return refused(REFUSED_READ_ONLY, error);
    return refused(REFUSED_OTHER, error);
}

static FileId id_of(const struct stat &st) {
    FileId id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return id;
}

// The open itself, into the slot taken for it.
static bool open_into(OpenFile &f, const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    if (read_only) *read_only = false;
    // Only a regular file is ever opened: opening a FIFO or a device can act
    // (release a waiting reader, rewind a tape, arm a watchdog).
    PathAt at(name);
    struct stat named;
    if (at.failed) return refused_for(last_error);
    if (fstatat(at.dir, at.last, &named, 0) != 0) return refused_for(errno);
    if (S_ISDIR(named.st_mode)) return refused(REFUSED_DIRECTORY);
    if (!S_ISREG(named.st_mode)) return refused(REFUSED_NOT_REGULAR);
    bool writable =
        (named.st_mode & S_IWUSR) && (for_writing || faccessat(at.dir, at.last, W_OK, AT_EACCESS) == 0);
    if (!writable) {
        // Its owner's write bit is clear, or the system says why (a read-only
        // mount, another user's file).
        if (!read_only || for_writing) return named.st_mode & S_IWUSR ? refused_for(errno) : refused(REFUSED_READ_ONLY);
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
        fd = openat(at.dir, at.last, flags | O_NOATIME);
        if (fd < 0 && errno != EPERM) return refused_for(errno);
    }
#endif
    if (fd < 0) fd = openat(at.dir, at.last, flags);
    if (fd < 0) return refused_for(errno);
    if (fstat(fd, &f.opened) != 0 || !S_ISREG(f.opened.st_mode) || (writable && !(f.opened.st_mode & S_IWUSR)) ||
        !same_file(id_of(f.opened), id_of(named))) {
        close(fd);
        return refused(REFUSED_CHANGED);
    }
    last_refusal = REFUSED_NOTHING;
    f.fd = fd;
    block_open(f.bytes, &f, read_at, static_cast<int64_t>(f.opened.st_size));
    return true;
}

FileHandle fs_open(const char *name, bool for_writing, bool *read_only, bool keep_access_time) {
    FileHandle fh = open_files.take();
    if (fh < 0) {
        if (read_only) *read_only = false;
        refused(REFUSED_OTHER, EMFILE);
        return -1;
    }
    if (open_into(open_files[fh], name, for_writing, read_only, keep_access_time)) return fh;
    open_files.give_back(fh);
    return -1;
}

FileHandle fs_open_memory(const void *bytes, int64_t size, bool peeks) {
    FileHandle fh = open_files.take();
    if (fh < 0) return -1;
    OpenFile &f = open_files[fh];
    f.fd = -1;
    f.opened = {};
    block_open_memory(f.bytes, bytes, size, peeks);
    return fh;
}

long fs_read(FileHandle fh, void *buffer, long count) {
    OpenFile *f = file_of(fh);
    return f ? block_read(f->bytes, buffer, count) : -1;
}

void fs_note_reads(FileHandle fh, ReadNote note, void *data) {
    OpenFile *f = file_of(fh);
    if (f) block_note_reads(f->bytes, note, data);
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
    if (!f || from >= f->bytes.size || f->bytes.in_memory) return from;
#ifdef SEEK_DATA
    off_t data = lseek(f->fd, static_cast<off_t>(from), SEEK_DATA);
    if (data >= 0) return static_cast<int64_t>(data);
    if (errno == ENXIO) return f->bytes.size;  // a hole to the end
#endif
    return from;
}

// True when the file is as the open saw it; else last_error tells why not.
static bool unchanged(const OpenFile &f) {
    if (f.bytes.in_memory) return true;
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
    if (f->bytes.in_memory) return block_cut_memory(f->bytes, length);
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
    if (f->bytes.in_memory) return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_time);
    times[1].tv_nsec = 0;
    if (futimens(f->fd, times) == 0) return 0;
    last_error = errno;
    return -1;
}

int fs_restore_times(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return -1;
    if (f->bytes.in_memory) return 0;
    struct timespec times[2] = {f->opened.st_atim, f->opened.st_mtim};
    return futimens(f->fd, times) == 0 ? 0 : -1;
}

FileId fs_file_id(FileHandle fh) {
    OpenFile *f = file_of(fh);
    return f ? id_of(f->opened) : FileId();
}

Identity fs_identity(const char *name, FileId *id) {
    PathAt at(name);
    struct stat st;
    if (at.failed || fstatat(at.dir, at.last, &st, 0) != 0) {
        int error = at.failed ? last_error : errno;
        return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ? NAMES_NOTHING : NOT_KNOWN;
    }
    *id = id_of(st);
    return NAMES_A_FILE;
}

void fs_close(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return;
    if (!f->bytes.in_memory) close(f->fd);
    open_files.give_back(fh);
}

static MoveResult failed(int error) {
    last_error = error;
    return error == EEXIST                       ? MOVE_EXISTS
           : error == ENOENT || error == ENOTDIR ? MOVE_NO_DIRECTORY
           : error == EXDEV                      ? MOVE_OTHER_DEVICE
                                                 : MOVE_FAILED;
}

// Renames without ever replacing a file.
static int rename_noreplace(int from_dir, const char *from, int dir, const char *to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(from_dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    // A hard link fails when the destination exists, so it never replaces either.
    if (linkat(from_dir, from, dir, to, 0) != 0) return -1;
    if (unlinkat(from_dir, from, 0) != 0) {
        int error = errno;
        unlinkat(dir, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

// Opens the directory `name` inside `parent`, never through a symbolic link:
// the descriptor, or -1 with *result telling why.
static int open_directory_below(int parent, const char *name, MoveResult *result) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    int error = errno;
    struct stat st;
    *result = fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? MOVE_LINK : failed(error);
    return -1;
}

MoveResult fs_move_into(const char *dir, const char *name, const char *from, FileId id, bool check_only) {
    MoveResult result = MOVE_DONE;
    PathAt class_at(dir);
    if (class_at.failed) return failed(last_error);
    int dfd = open_directory_below(class_at.dir, class_at.last, &result);
    if (dfd < 0) return result;
    // Every directory below the class directory on the way to the file's
    // place is opened the same way, so that no link leads the file elsewhere.
    const char *last = name;
    std::string part;
    for (const char *slash; dfd >= 0 && (slash = strchr(last, '/')) != nullptr; last = slash + 1) {
        if (slash == last) continue;  // "a//b"
        part.assign(last, static_cast<size_t>(slash - last));
        int below = open_directory_below(dfd, part.c_str(), &result);
        close(dfd);
        dfd = below;
    }
    if (dfd < 0) return result;
    PathAt from_at(from);
    struct stat st;
    if (from_at.failed || fstatat(from_at.dir, from_at.last, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = MOVE_CHANGED;
    } else if (S_ISLNK(st.st_mode)) {
        result = MOVE_LINK;
    } else if (!same_file(id_of(st), id)) {
        result = MOVE_CHANGED;
    } else if (check_only) {
        if (fstatat(dfd, last, &st, AT_SYMLINK_NOFOLLOW) == 0) result = MOVE_EXISTS;
        else if (errno != ENOENT) result = failed(errno);
    } else if (rename_noreplace(from_at.dir, from_at.last, dfd, last) != 0) {
        result = failed(errno);
    }
    close(dfd);
    return result;
}

bool fs_name_taken(const char *name) {
    PathAt at(name);
    struct stat st;
    return !at.failed && fstatat(at.dir, at.last, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The directory part of a path: up to its last "/", "" for none.
static std::string directory_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

// The named temporary files in being, for the ending signals: a run ended
// by SIGTERM, SIGHUP, SIGINT or SIGQUIT while one was being written removes
// it. Where the system makes unnamed files (O_TMPFILE) none is named, and a
// run ended by any means leaves nothing behind.
struct NamedTemporary {
    std::atomic<bool> used{false};
    int dir = AT_FDCWD;
    char name[PATH_MAX];
};
static NamedTemporary named_temporaries[FS_MAX_OPEN];
static const int ending_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

static void remove_named_temporaries(int sig) {
    for (NamedTemporary &t : named_temporaries)
        if (t.used.load()) unlinkat(t.dir, t.name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Catches the ending signals that the run has left to their default (not
// those it was told to ignore), once.
static void catch_ending_signals() {
    static std::atomic<bool> caught{false};
    if (caught.exchange(true)) return;
    for (int sig : ending_signals) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
        struct sigaction ending = {};
        ending.sa_handler = remove_named_temporaries;
        sigemptyset(&ending.sa_mask);
        sigaction(sig, &ending, nullptr);
    }
}

// Told before the file is made: a signal that comes while it is being made
// finds its name (that name holds this process's id, so a file that had it
// already can only be a temporary file of this process, or one left by an
// earlier process of the same id).
static void name_temporary(FileHandle fh, int dir, const std::string &name) {
    catch_ending_signals();
    NamedTemporary &t = named_temporaries[fh];
    if (name.size() >= sizeof t.name) return;
    t.dir = dir;
    memcpy(t.name, name.c_str(), name.size() + 1);
    t.used.store(true);
}

static void unname_temporary(FileHandle fh) { named_temporaries[fh].used.store(false); }

// An unnamed file in the directory (where the system makes them), the name
// given once it is whole (fs_keep_temporary): -1 where there is none.
static int create_unnamed(int dir, const std::string &in) {
#ifdef O_TMPFILE
    return openat(dir, in.empty() ? "." : in.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)dir;
    (void)in;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// The new temporary file, into the slot fh taken for it.
static bool create_into(FileHandle fh, OpenFile &f, const char *name) {
    PathAt at(name);
    if (at.failed) return false;
    // Its directory as the *at calls take it, held until it is kept or removed.
    f.dir = at.dir >= 0 ? fcntl(at.dir, F_DUPFD_CLOEXEC, 0) : AT_FDCWD;
    if (at.dir >= 0 && f.dir < 0) {
        last_error = errno;
        return false;
    }
    std::string in = at.dir >= 0 ? std::string() : directory_of(name);
    f.keep_as = at.last;
    int fd = create_unnamed(f.dir, in);
    if (fd >= 0 && fstat(fd, &f.opened) == 0) {
        f.fd = fd;
        f.unnamed = true;
        block_open(f.bytes, &f, read_at, 0);
        return true;
    }
    if (fd >= 0) close(fd);
    // A name of this process that no file has; a new file's mode under the umask.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string temporary = in + ".tamoz-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        name_temporary(fh, f.dir, temporary);
        fd = openat(f.dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) unname_temporary(fh);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        if (fstat(fd, &f.opened) != 0) {
            last_error = errno;
            close(fd);
            unlinkat(f.dir, temporary.c_str(), 0);
            unname_temporary(fh);
            if (f.dir >= 0) close(f.dir);
            return false;
        }
        f.fd = fd;
        f.temporary = temporary;
        f.unnamed = false;
        block_open(f.bytes, &f, read_at, 0);
        return true;
    }
    last_error = errno;
    if (f.dir >= 0) close(f.dir);
    return false;
}

FileHandle fs_create_temporary(const char *name) {
    FileHandle fh = open_files.take();
    if (fh < 0) {
        last_error = EMFILE;
        return -1;
    }
    if (create_into(fh, open_files[fh], name)) return fh;
    open_files.give_back(fh);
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

// Closes a temporary file: 0, or the close's error.
static int close_temporary(OpenFile &f) { return close(f.fd) == 0 || errno == EINTR ? 0 : errno; }

// Lets go of a temporary file's directory.
static void release_directory(OpenFile &f) {
    if (f.dir >= 0) close(f.dir);
    f.dir = AT_FDCWD;
    f.temporary.clear();
    f.keep_as.clear();
    f.unnamed = false;
}

// Gives an unnamed file the name it was made for, never replacing a file:
// through /proc where the system has it, else by its descriptor (which
// takes a privilege). 0 or the error.
static int link_unnamed(OpenFile &f) {
    std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    if (linkat(AT_FDCWD, self.c_str(), f.dir, f.keep_as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int error = errno;
#ifdef AT_EMPTY_PATH
    if (error == ENOENT && linkat(f.fd, "", f.dir, f.keep_as.c_str(), AT_EMPTY_PATH) == 0) return 0;
#endif
    return error == ENOENT && access("/proc/self/fd", F_OK) != 0 ? EOPNOTSUPP : error;
}

MoveResult fs_keep_temporary(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return MOVE_FAILED;
    int error;
    if (f->unnamed) {  // named while still open: once closed it would be gone
        error = link_unnamed(*f);
        int closed = close_temporary(*f);
        if (error == 0 && closed != 0) {
            unlinkat(f->dir, f->keep_as.c_str(), 0);
            error = closed;
        }
    } else {
        error = close_temporary(*f);
        if (error == 0 && rename_noreplace(f->dir, f->temporary.c_str(), f->dir, f->keep_as.c_str()) != 0) error = errno;
        if (error != 0) unlinkat(f->dir, f->temporary.c_str(), 0);
        unname_temporary(fh);
    }
    if (error == 0) {  // the new name itself on the disk too
        std::string in = f->dir >= 0 ? "." : directory_of(f->keep_as.c_str());
        int dfd = openat(f->dir, in.empty() ? "." : in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    } else {
        last_error = error;
    }
    release_directory(*f);
    open_files.give_back(fh);
    return error == 0 ? MOVE_DONE : error == EEXIST ? MOVE_EXISTS : MOVE_FAILED;
}

void fs_remove_temporary(FileHandle fh) {
    OpenFile *f = file_of(fh);
    if (!f) return;
    close_temporary(*f);
    if (!f->unnamed) {
        unlinkat(f->dir, f->temporary.c_str(), 0);
        unname_temporary(fh);
    }
    release_directory(*f);
    open_files.give_back(fh);
}

const char *fs_error_text() { return strerror(last_error); }

int fs_stream_open(const char *name) {
    if (strcmp(name, "-") == 0) return STDIN_FILENO;
    int fd;
    do fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);  // a FIFO waits here for its writer
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) last_error = errno;
    return fd;
}

long fs_stream_read(int stream, void *buffer, long count) {
    ssize_t n;
    do n = read(stream, buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    if (n < 0) last_error = errno;
    return static_cast<long>(n);
}

void fs_stream_close(int stream) {
    if (stream != STDIN_FILENO) close(stream);
}

int fs_make_directories(const char *dir) {
    std::string path = dir;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (path[at - 1] == '/') continue;  // a run of separators
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) == 0) continue;
        int error = errno;
        struct stat st;
        if (error == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        last_error = error == EEXIST ? ENOTDIR : error;
        return -1;
    }
    return 0;
}

bool fs_is_directory(const char *path) {
    PathAt at(path);
    struct stat st;
    return !at.failed && fstatat(at.dir, at.last, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Opens the directory for reading its entries; nullptr when it cannot be.
static DIR *open_listing(int parent, const char *name, int flags) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) {
        last_error = errno;
        return nullptr;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        last_error = errno;
        close(fd);
    }
    return d;
}

// The kind of an entry, asked of the file system where readdir does not tell; a link is not followed.
static int entry_type(int dfd, const struct dirent *e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
}

bool fs_listed_path(const char *, const char *, std::string &) { return false; }  // a name is taken as it is

int dir_each_entry(const char *dir, void (*found)(const char *name, bool is_directory, void *context), void *context) {
    PathAt at(dir);
    DIR *d = at.failed ? nullptr : open_listing(at.dir, at.last, 0);
    if (!d) return -1;
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int type = entry_type(dfd, e);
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

// The descent of /S: the descriptor of the directory it is in. The directories
// above it are not held open (a tree may be deeper than descriptors allow);
// going back up opens ".." and checks that it is the directory left.
static int tree_fd = -1;

// Makes the directory `name` in `parent` the descent's, if it is one; id: its identity.
static bool tree_to(int parent, const char *name, int flags, FileId *id) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        last_error = errno;
        if (fd >= 0) close(fd);
        return false;
    }
    if (tree_fd >= 0) close(tree_fd);
    tree_fd = fd;
    *id = id_of(st);
    return true;
}

bool tree_begin(const char *path, FileId *id) {
    tree_end();
    PathAt at(path);
    return !at.failed && tree_to(at.dir, at.last, 0, id);
}

bool tree_down(const char *name, FileId *id) { return tree_to(tree_fd, name, O_NOFOLLOW, id); }

bool tree_up(FileId above) {
    int fd = openat(tree_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !same_file(id_of(st), above)) {
        last_error = fd < 0 ? errno : ESTALE;  // moved meanwhile: ".." is another directory now
        if (fd >= 0) close(fd);
        return false;
    }
    close(tree_fd);
    tree_fd = fd;
    return true;
}

int tree_entries(void (*found)(const char *name, bool is_directory, void *context), void *context) {
    DIR *d = open_listing(tree_fd, ".", 0);
    if (!d) return -1;
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int type = entry_type(dfd, e);  // a symbolic link is neither: it leads out of the tree, or back into it
        if (type == DT_REG || type == DT_DIR) found(e->d_name, type == DT_DIR, context);
    }
    closedir(d);
    return 0;
}

bool tree_identity(const char *name, FileId *id) {
    struct stat st;
    if (fstatat(tree_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
    *id = id_of(st);
    return true;
}

void tree_end() {
    if (tree_fd >= 0) close(tree_fd);
    tree_fd = -1;
}
