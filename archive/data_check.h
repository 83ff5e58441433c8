// What the check of an entry's data reads, where the decoded bytes go, and
// what it found: the words every decoder and the check share.
#pragma once

#include <cstddef>
#include <cstdint>

/// One entry's compressed bytes: read(context, to, count) gives up to count
/// bytes (at least one unless at the end), 0 at the end of the entry's
/// compressed bytes (its compressed size, or the end of the file), -1 on a
/// read error.
struct DataSource {
    long (*read)(void *context, uint8_t *to, long count);
    void *context;
};

/// Where decoded bytes go, in order, as they leave the window.
struct DataSink {
    void (*write)(void *context, const uint8_t *bytes, size_t count);
    void *context;
};

/// What the check of an entry's data found.
enum DataCheck {
    DATA_OK,           // decoded to the original size, and the CRC matches
    DATA_CRC,          // decoded to the original size, but the CRC differs
    DATA_SHORT,        // the compressed bytes (or the file) end before the original size is reached
    DATA_MALFORMED,    // a stream that no encoder writes: a code that cannot be, a distance
                       // beyond the window, a copy past the original size, a block count of 0
    DATA_LONG,         // more data than the original size (stored data longer than it)
    DATA_NOT_CHECKED,  // a method that is not decoded
    DATA_NONE,         // nothing to check: a directory
};

/// True for the checks that find the data damaged.
inline bool is_damage(DataCheck c) { return c == DATA_CRC || c == DATA_SHORT || c == DATA_MALFORMED || c == DATA_LONG; }

struct DataResult {
    DataCheck check = DATA_NONE;
    uint16_t crc = 0;       // of the bytes decoded
    uint64_t produced = 0;  // the bytes decoded
    /// Where the data really ends, for DATA_OK and DATA_CRC (and DATA_LONG of
    /// stored data): the compressed bytes up to the one that holds the last
    /// bit the stream's symbols took (stored data: the original size). What
    /// the entry's compressed size holds beyond them no symbol needed.
    uint64_t used = 0;
    /// Commands that the last block's count announced and the original size
    /// left unused (static-Huffman methods; 0 elsewhere). An encoder counts
    /// the commands it writes: more is a count, or a size, that was changed.
    uint32_t commands_left = 0;
    char detail[96] = "";   // the fault in plain words; "" when there is none
    bool unreadable = false;  // DATA_SHORT because the file could not be read (not because its bytes end)
};

/// The detail of a DATA_SHORT whose source reported a read error.
extern const char unreadable_text[];

/// Sets the result's check and its detail, a printf-style text.
void fail(DataResult &r, DataCheck check, const char *format, ...) __attribute__((format(printf, 3, 4)));
