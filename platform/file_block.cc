#include "platform/file_block.h"

#include <string.h>

// A read at most this far behind the block counts as going on right behind it.
static const int64_t close_behind = 64;

void block_open(FileBlock &b, const void *file, ReadAt read_at, int64_t size) {
    b.in_memory = false;
    b.file = file;
    b.read_at = read_at;
    b.position = 0;
    b.size = size;
    b.block_at = 0;
    b.block_length = 0;
    b.block_size = FileBlock::small;
    b.note = nullptr;
}

// Reads bytes in memory as a file's.
static long read_memory(const void *file, char *to, long count, int64_t at) {
    const MemoryBytes &m = *static_cast<const MemoryBytes *>(file);
    if (at >= m.size) return 0;
    if (count > m.size - at) count = static_cast<long>(m.size - at);
    memcpy(to, m.bytes + at, static_cast<size_t>(count));
    return count;
}

void block_open_memory(FileBlock &b, const void *bytes, int64_t size, bool peeks) {
    b.memory = {static_cast<const char *>(bytes), size, peeks};
    block_open(b, &b.memory, read_memory, size);
    b.in_memory = true;
}

int block_cut_memory(FileBlock &b, int64_t length) {
    if (length < 0 || length > b.memory.size) return -1;
    b.memory.size = length;
    block_cut(b, length);
    return 0;
}

void block_note_reads(FileBlock &b, ReadNote note, void *data) {
    b.note = note;
    b.note_data = data;
    b.unnoted = 0;
}

// read_at, its count cut where its end would pass the largest position (the
// systems refuse such a read, though the file may end right there); every
// FS_NOTE_BYTES that it gives, the note.
static long read_clamped(FileBlock &b, char *to, long count, int64_t at) {
    if (count > INT64_MAX - at) count = static_cast<long>(INT64_MAX - at);
    long n = b.read_at(b.file, to, count, at);
    if (n > 0 && b.note && (b.unnoted += n) >= FS_NOTE_BYTES) {
        b.unnoted = 0;
        b.note(b.note_data, at + n, b.size);
    }
    return n;
}

// Fills the block with the bytes at position. -1 on a read error.
static long fill_block(FileBlock &b, int64_t position) {
    int64_t behind = position - (b.block_at + b.block_length);
    b.block_size = behind >= 0 && behind <= close_behind && b.block_length == b.block_size
                       ? (b.block_size < FileBlock::large ? b.block_size * 2 : FileBlock::large)
                       : FileBlock::small;
    int64_t at = position - position % FileBlock::small;  // aligned blocks
    long n = read_clamped(b, b.block, b.block_size, at);
    b.block_at = at;
    b.block_length = n > 0 ? n : 0;
    return n < 0 ? -1 : 0;
}

long block_read(FileBlock &b, void *buffer, long count) {
    int64_t in_block = b.position - b.block_at;
    if (in_block >= 0 && in_block <= b.block_length - count) {  // the usual case: all of it in the block
        memcpy(buffer, b.block + in_block, static_cast<size_t>(count));
        b.position += count;
        return count;
    }
    char *to = static_cast<char *>(buffer);
    long done = 0;
    while (done < count && b.position < b.size) {
        in_block = b.position - b.block_at;
        if (in_block >= 0 && in_block < b.block_length) {
            long n = static_cast<long>(b.block_length - in_block);
            if (n > count - done) n = count - done;
            memcpy(to + done, b.block + in_block, static_cast<size_t>(n));
            b.position += n;
            done += n;
            continue;
        }
        if (count - done >= FileBlock::large) {  // a large read goes straight to the caller
            long n = read_clamped(b, to + done, count - done, b.position);
            if (n < 0) return -1;
            if (n == 0) break;
            b.position += n;
            done += n;
            continue;
        }
        if (fill_block(b, b.position) < 0) return -1;
        if (b.block_length <= b.position - b.block_at) break;  // the file ends before the position
    }
    return done;
}

const uint8_t *block_peek(FileBlock &b, long want, int64_t *position, long *available) {
    *available = 0;
    *position = b.position;
    if (b.in_memory && !b.memory.peeks) return nullptr;
    int64_t in_block = b.position - b.block_at;
    bool to_the_end = b.block_at + b.block_length >= b.size;  // reading again would give no more
    if (in_block < 0 || in_block >= b.block_length || (in_block > b.block_length - want && !to_the_end)) {
        if (b.position >= b.size || fill_block(b, b.position) < 0) return nullptr;
        in_block = b.position - b.block_at;
        if (in_block >= b.block_length) return nullptr;
    }
    *available = static_cast<long>(b.block_length - in_block);
    return reinterpret_cast<const uint8_t *>(b.block) + in_block;
}

int64_t block_seek(FileBlock &b, int64_t offset, SeekFrom from) {
    int64_t base = from == FS_SET ? 0 : from == FS_CUR ? b.position : b.size;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    b.position = base + offset;
    return b.position;
}

void block_cut(FileBlock &b, int64_t size) {
    b.block_length = 0;
    b.size = size;
}
