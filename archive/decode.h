// Checking an entry's data: every method family decodes behind this one
// interface, reading the entry's compressed bytes from a source and handing
// the decoded bytes to the CRC (and to a sink, where one is given) as they
// leave the window. Nothing is held whole: an entry of any size takes the
// decoder's fixed memory alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/method_id.h"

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

/// A decoder's memory: windows, tables and an input buffer, made once and
/// reused for every entry. One per thread; never shared.
struct Decoder;

/// The detail of a DATA_SHORT whose source reported a read error.
extern const char unreadable_text[];

/// nullptr when memory runs out.
Decoder *decoder_new();
void decoder_free(Decoder *decoder);

/// For tests: every command of every entry through the decoders' plain
/// loops, which check each bit and byte, and no shortcut. What the fast paths
/// are held to; the results are the same.
void decoder_set_plain(Decoder &decoder, bool plain);

/// Decodes one entry's data and checks its length and CRC against the header's
/// original size and CRC. Ends on every input, in time linear in the bytes
/// read and written; never reads or writes outside its buffers. out may be nullptr.
DataResult check_data(Decoder &decoder, Method method, const DataSource &in, uint64_t original_size,
                      uint16_t stored_crc, const DataSink *out = nullptr);
