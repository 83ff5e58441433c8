// The file services of the platform: one handle per open file, 64-bit positions.
#pragma once

#include <cstdint>
#include <string>

using FileHandle = int;  // -1: no file

/// The most files open at once, by all threads together (each of the run's
/// jobs has one open at a time). Every file service is safe to call from any
/// thread, each handle used by one thread at a time.
constexpr int FS_MAX_OPEN = 128;

enum SeekFrom { FS_SET, FS_CUR, FS_END };

/// What names a file on its file system (device and inode).
struct FileId {
    uint64_t device = 0, inode = 0;
};

/// True when a and b name the same file (or directory).
inline bool same_file(const FileId &a, const FileId &b) { return a.device == b.device && a.inode == b.inode; }

/// Opens a regular file, for reading and writing, or with for_writing false for
/// reading only. The name is looked at before anything is opened: -1 for a file
/// that is missing, is no regular file (directory, FIFO, device, socket: never
/// opened at all), has its owner write bit clear (the user marked it not to be
/// changed), or could not be opened for writing (also when for_writing is false),
/// and when what was opened is not the file looked at. Never blocks. With
/// read_only given (and for_writing false), a file refused only for being
/// read-only (write bit, attribute, read-only mount) is opened for reading
/// all the same, and *read_only tells whether it is. Opened for reading
/// alone, or with keep_access_time, its access time is kept where the system
/// allows it.
FileHandle fs_open(const char *name, bool for_writing, bool *read_only = nullptr, bool keep_access_time = false);

/// Why the last fs_open on this thread gave -1.
enum OpenRefusal {
    REFUSED_NOTHING,      // it opened its file
    REFUSED_MISSING,      // nothing has the name, or a directory of its path is missing
    REFUSED_DIRECTORY,    // the name names a directory
    REFUSED_READ_ONLY,    // marked not to be changed (owner write bit, attribute), or on read-only media
    REFUSED_NOT_REGULAR,  // a FIFO, a device, a socket, a junction: never opened
    REFUSED_CHANGED,      // what was opened is not the file looked at (replaced meanwhile)
    REFUSED_OTHER,        // fs_error_text() tells why
};
OpenRefusal fs_open_refusal();

/// Opens `size` bytes in memory as a file, for the tests and fuzz targets of
/// what reads archives: it is read, peeked and seeked as a file's; a cut
/// shortens it (never the bytes, which must outlive the handle), setting or
/// giving back its times changes nothing (it has none: its time is 0), and
/// it is as it was opened (fs_unchanged), of identity 0 and without holes.
/// With peeks false, fs_peek finds none of its bytes: a reader then takes
/// every byte through fs_read. -1 when every handle is taken.
FileHandle fs_open_memory(const void *bytes, int64_t size, bool peeks = true);

/// Reads up to count bytes: the count read, 0 at or beyond the end, -1 on failure.
long fs_read(FileHandle fh, void *buffer, long count);

/// Told how far the reads of a file have come: the position behind the
/// bytes the system gave last, and the file's size.
using ReadNote = void (*)(void *data, int64_t position, int64_t size);

/// The bytes the system gives between two calls of a file's ReadNote.
constexpr int64_t FS_NOTE_BYTES = 256 * 1024;

/// From now on note(data, ...) is called each time the system has given the
/// file layer FS_NOTE_BYTES more of the file's bytes (what its block holds
/// already costs no read and counts no more), on the thread that reads; note
/// must not use the file. nullptr: no more calls.
void fs_note_reads(FileHandle fh, ReadNote note, void *data);

/// The file's bytes from the current position on, as far as the file layer
/// holds them in memory, read in if it holds fewer than `want` of them: at
/// least `want` where the file has that many, fewer at its end or when they
/// would cross the block held. *position: the current position; *available:
/// the bytes the pointer reaches (0 with nullptr at the end of the file or on
/// a read error). The position does not move; the bytes stay valid until the
/// next call of the file layer for this file.
const uint8_t *fs_peek(FileHandle fh, long want, int64_t *position, long *available);

/// Moves the file position; returns the new position, or -1 on failure.
int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from);

/// The first position at or after `from` where data may lie: holes, which hold
/// zeros alone, are passed over. The file size when nothing but a hole follows;
/// `from` itself when the file system cannot tell.
int64_t fs_next_data(FileHandle fh, int64_t from);

/// Cuts the file at length, unless its size, modification time or change time
/// differ from what the open saw (another program changed it meanwhile).
/// 0 when cut, -1 when nothing was cut.
int fs_truncate(FileHandle fh, int64_t length);

/// The file's modification time when it was opened, in seconds since 1970 UTC.
/// 0 on success, -1 on failure.
int fs_get_mtime(FileHandle fh, int64_t *unix_time);

/// Sets the modification time, leaving the access time as it is. 0 or -1
/// (fs_error_text() tells why).
int fs_set_mtime(FileHandle fh, int64_t unix_time);

/// Gives the file back the access and modification times it had when it was
/// opened (a cut sets them to the moment of the cut). 0 or -1.
int fs_restore_times(FileHandle fh);

/// True when the open file is as the open saw it: its size, modification
/// time and change time (no other program wrote it meanwhile).
bool fs_unchanged(FileHandle fh);

/// The open file's identity.
FileId fs_file_id(FileHandle fh);

/// What a name names now, looked at without opening it (a symbolic link
/// counts as what it leads to, as for fs_open).
enum Identity { NAMES_NOTHING, NAMES_A_FILE, NOT_KNOWN };
/// NAMES_A_FILE, and *id, when the name names a file (or a directory, or
/// another kind); NAMES_NOTHING when nothing has that name, or its path is
/// no path; NOT_KNOWN when the system could not say (no permission, no
/// memory, an input/output error).
Identity fs_identity(const char *name, FileId *id);

void fs_close(FileHandle fh);

/// What fs_move_into did.
enum MoveResult {
    MOVE_DONE,
    MOVE_EXISTS,        // a file of that name stands in the directory already
    MOVE_NO_DIRECTORY,  // the directory does not exist, or is none
    MOVE_LINK,          // the file or the directory is a symbolic link
    MOVE_CHANGED,       // `from` no longer names the file `id`
    MOVE_OTHER_DEVICE,  // the directory lies on another file system (drive): a move would be a copy
    MOVE_FAILED,        // any other refusal: fs_error_text() tells it
};

/// Moves the closed file `from` to `name` inside the directory `dir`, never
/// replacing a file, never copying, and never through a symbolic link (or, on
/// Windows, any reparse point) as `dir`, as a directory of `name` below it, or
/// as `from`; only when `from` still names the file `id`. With check_only,
/// every test is made and nothing is moved (MOVE_DONE: the move would be made).
MoveResult fs_move_into(const char *dir, const char *name, const char *from, FileId id, bool check_only);

/// True when something has the name already: a file, a directory, a link
/// (even one that leads nowhere).
bool fs_name_taken(const char *name);

/// A new file that takes its name only once it is whole:
/// fs_create_temporary makes it under a temporary name (hidden, beginning
/// with ".", that no other file has) in the directory where `name` would
/// be, open for writing; fs_write appends to it, fs_flush writes it through
/// to the disk, fs_set_mtime gives it a time; then fs_keep_temporary gives it
/// the name `name`, or fs_remove_temporary removes it. Nothing but these is
/// done with its handle. -1 on failure (fs_error_text() tells why).
FileHandle fs_create_temporary(const char *name);

/// 0, or -1 (fs_error_text(): a full disk, say).
int fs_write(FileHandle fh, const void *bytes, long count);
int fs_flush(FileHandle fh);

/// Closes the temporary file and gives it the name it was made for, never
/// replacing anything that has that name, and flushes the directory.
/// MOVE_DONE; MOVE_EXISTS; MOVE_FAILED (fs_error_text()). Unless MOVE_DONE,
/// the file has been removed.
MoveResult fs_keep_temporary(FileHandle fh);

/// Closes the temporary file and removes it.
void fs_remove_temporary(FileHandle fh);

/// A stream of bytes read once from its start to its end, for a list of
/// names (--files-from): a file of any kind that can be read (a pipe, a
/// FIFO, a terminal), or standard input for "-" (its bytes as they are, on
/// Windows too). -1 when it cannot be opened, a directory among them
/// (fs_error_text() tells why). Used by one thread.
int fs_stream_open(const char *name);
/// Up to count bytes: the count read, 0 at the end, -1 on failure (fs_error_text()).
long fs_stream_read(int stream, void *buffer, long count);
void fs_stream_close(int stream);

/// The system's words for the last failure of a file service on this thread.
const char *fs_error_text();

/// True for the separators of a path's components ("/").
bool fs_is_separator(char c);

/// The separator that composes paths ("/").
extern const char fs_separator;

/// True when path is taken from the current directory: it begins with no root
/// (and on Windows with no drive).
bool fs_is_relative(const char *path);

/// The path of a name listed in a directory when joining it to `directory` (as
/// typed or composed: "" or ending with a separator) would name another file:
/// on Windows, a name that ends in a dot or a blank, which the system strips
/// from a path it makes whole. The path then begins with the directory's
/// absolute "\\?\" form, which takes every name as it stands. False where the
/// plain join names the file (always on POSIX).
bool fs_listed_path(const char *directory, const char *name, std::string &path);

/// Makes the directories of the path `dir` that do not exist yet, each in
/// the one above it. 0, or -1 (fs_error_text() tells why; also when a part
/// of the path is a file).
int fs_make_directories(const char *dir);

/// True when path names a directory (a symbolic link counts as what it points to).
bool fs_is_directory(const char *path);

/// Calls found(name, is_directory, context) for every entry of dir whose name
/// does not begin with ".": regular files (a symbolic link counts as what it
/// points to) with is_directory false, and directories that are no symbolic
/// link with is_directory true. Returns -1 when the directory cannot be read.
int dir_each_entry(const char *dir, void (*found)(const char *name, bool is_directory, void *context), void *context);

/// The descent of /S through a tree, one directory at a time; one descent at a time.
/// Where the tree is deeper than paths or descriptors the system takes at once,
/// the descent goes on all the same.
/// Begins in the directory `path` (a symbolic link there is followed, as for
/// any name given). id: the directory's identity. False when it cannot be opened.
bool tree_begin(const char *path, FileId *id);
/// Goes into the subdirectory `name` of the current directory, never through
/// a symbolic link or a junction. False, fs_error_text() telling why, when it
/// cannot be opened; the descent stays where it was.
bool tree_down(const char *name, FileId *id);
/// Goes back to the directory above, which must still be the directory
/// `above`; false when it is not (the tree was moved meanwhile).
bool tree_up(FileId above);
/// Calls found(name, is_directory, context) for every entry of the current
/// directory whose name does not begin with "." (on Windows, nothing marked
/// hidden or system either): regular files, and directories; never a
/// symbolic link or junction, whatever it leads to. -1 when it cannot be read.
int tree_entries(void (*found)(const char *name, bool is_directory, void *context), void *context);
/// The identity of the directory `name` in the current directory (not
/// through a link); false when there is none.
bool tree_identity(const char *name, FileId *id);
void tree_end();
