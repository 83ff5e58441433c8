// An open file's position and one block of its bytes held in memory: the part
// of the file layer that both systems share. Their own files give it the one
// system call it needs, a read at a position.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/fs.h"

/// Reads count bytes of the system's open file at `at` into `to`: the count
/// read, 0 at the end of the file, -1 on failure.
using ReadAt = long (*)(const void *file, char *to, long count, int64_t at);

/// Bytes in memory that a FileBlock reads as a file's (fs_open_memory).
struct MemoryBytes {
    const char *bytes;
    int64_t size;
    bool peeks;  // false: block_peek finds none of them
};

/// A block starts at 4 KiB; while the reads go on right behind it (headers
/// close together) each new one is twice as long, up to 64 KiB, and a read
/// elsewhere (a skip over an entry's data) starts again at 4 KiB, so that
/// sparse headers cost no more than one small read each.
struct FileBlock {
    static const long small = 4096, large = 65536;
    const void *file;  // what read_at reads from
    ReadAt read_at;
    int64_t position, size;
    int64_t block_at;
    long block_length, block_size;
    bool in_memory;      // a file in memory (block_open_memory): no system file behind it
    MemoryBytes memory;  // its bytes
    ReadNote note;       // fs_note_reads: nullptr when none is asked for
    void *note_data;
    int64_t unnoted;     // the bytes read_at gave since the last note
    char block[large];
};

/// A file just opened, of the given size, its position 0 and nothing held.
void block_open(FileBlock &b, const void *file, ReadAt read_at, int64_t size);

/// Bytes in memory opened as a file (fs_open_memory): read, peeked and
/// seeked as a file's; a cut shortens what is read of them (block_cut_memory),
/// and they have no time and no holes.
void block_open_memory(FileBlock &b, const void *bytes, int64_t size, bool peeks);

/// A cut of a file in memory to `length` bytes: 0, or -1 when it would make it longer.
int block_cut_memory(FileBlock &b, int64_t length);

/// fs_note_reads over the block.
void block_note_reads(FileBlock &b, ReadNote note, void *data);

/// fs_read, fs_peek and fs_seek over the block.
long block_read(FileBlock &b, void *buffer, long count);
const uint8_t *block_peek(FileBlock &b, long want, int64_t *position, long *available);
int64_t block_seek(FileBlock &b, int64_t offset, SeekFrom from);

/// After a cut to `size` bytes: nothing held is trusted any more.
void block_cut(FileBlock &b, int64_t size);

/// The open files of a system's file layer, by handle: each slot is made when
/// it is first needed (its File not cleared: the open fills it) and kept for
/// the files after; any thread takes slots and gives them back under the lock.
/// File has a bool in_use.
template <typename File>
class OpenFiles {
  public:
    /// The open file of a handle, or nullptr.
    File *of(FileHandle fh) {
        if (fh < 0 || fh >= FS_MAX_OPEN || !slots_[fh] || !slots_[fh]->in_use) return nullptr;
        return slots_[fh];
    }
    /// A free slot, marked in use; -1 when every slot is taken or no memory is left.
    FileHandle take() {
        std::lock_guard<std::mutex> hold(lock_);
        for (int slot = 0; slot < FS_MAX_OPEN; ++slot) {
            if (slots_[slot] && slots_[slot]->in_use) continue;
            if (!slots_[slot]) slots_[slot] = new (std::nothrow) File;
            if (!slots_[slot]) return -1;
            slots_[slot]->in_use = true;
            return slot;
        }
        return -1;
    }
    File &operator[](FileHandle fh) { return *slots_[fh]; }
    void give_back(FileHandle fh) {
        std::lock_guard<std::mutex> hold(lock_);
        slots_[fh]->in_use = false;
    }

  private:
    File *slots_[FS_MAX_OPEN] = {};
    std::mutex lock_;
};
