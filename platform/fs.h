// The file services of the platform: one handle per open file, 64-bit positions.
#pragma once

#include <cstdint>

using FileHandle = int;  // -1: no file; at most four files are open at once

enum SeekFrom { FS_SET, FS_CUR, FS_END };

/// Opens a regular file for reading and writing. Returns -1 for a file that is
/// missing, is no regular file (directory, FIFO, device, socket) or has its
/// owner write bit clear (the user marked it not to be changed). Never blocks.
FileHandle fs_open(const char *name);

/// Reads up to count bytes: the count read, 0 at or beyond the end, -1 on failure.
long fs_read(FileHandle fh, void *buffer, long count);

/// Moves the file position; returns the new position, or -1 on failure.
int64_t fs_seek(FileHandle fh, int64_t offset, SeekFrom from);

/// Cuts the file at length. 0 on success, -1 on failure.
int fs_truncate(FileHandle fh, int64_t length);

/// The file's modification time in seconds since 1970 UTC. 0 on success, -1 on failure.
int fs_get_mtime(FileHandle fh, int64_t *unix_time);

/// Sets the modification time, leaving the access time as it is. 0 or -1.
int fs_set_mtime(FileHandle fh, int64_t unix_time);

void fs_close(FileHandle fh);

/// Gives the closed file `from` the path `to`, never replacing a file that
/// stands there already. 0 when moved, -1 when not (nothing changed).
int fs_rename_noreplace(const char *from, const char *to);

/// The characters that end the directory part of a path: "/" on POSIX; "\\",
/// "/" and the drive colon on Windows. The first one is the separator the
/// program writes.
extern const char path_separators[];

/// True where file names are UTF-8 whatever the locale (Windows): "*" and "?"
/// then take a whole UTF-8 sequence as one character.
extern const bool utf8_file_names;

/// Calls found(name, context) for every regular file in dir (a symbolic link
/// counts as what it points to) whose name does not begin with ".".
/// Returns -1 when the directory cannot be read.
int dir_each_file(const char *dir, void (*found)(const char *name, void *context), void *context);
