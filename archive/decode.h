// Checking an entry's data: every method family decodes behind this one
// interface, reading the entry's compressed bytes from a source and handing
// the decoded bytes to the CRC (and to a sink, where one is given) as they
// leave the window. Nothing is held whole: an entry of any size takes the
// decoder's fixed memory alone.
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

/// How an entry's data is stored.
enum Method {
    METHOD_DIRECTORY,  // -lhd-: no data
    METHOD_STORED,     // -lh0-: the bytes as they are
    METHOD_LH1,        // adaptive Huffman, 4 KiB window
    METHOD_LH4,        // static Huffman, 4 KiB window
    METHOD_LH5,        // 8 KiB
    METHOD_LH6,        // 32 KiB
    METHOD_LH7,        // 64 KiB
    METHOD_LHX,        // 512 KiB (UNLHA32)
    METHOD_LHARK,      // LHARK's own format, written under the name -lh7-
    METHOD_LH2,        // LHarc's experimental methods: adaptive Huffman, 8 KiB window
    METHOD_LH3,        // static Huffman, 8 KiB window
    METHOD_LZS,        // LArc: LZSS, 2 KiB window
    METHOD_LZ5,        // LArc: LZSS, 4 KiB window
    METHOD_PM1,        // PMarc
    METHOD_PM2,
    METHOD_UNKNOWN,    // any other method id: not decoded
};

/// The method of an entry from its header: its five-byte method id
/// ("-lh5-"), the header level and the OS id (LHARK wrote level-1 headers
/// with OS id ' '). LArc's -lz4- and PMarc's -pm0- are stored.
Method method_of(const char *method_id, int level, char os_id);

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

/// The CRC-16 of LHa (polynomial 0x8005, reflected, from 0), several bytes a step.
uint16_t crc16(uint16_t crc, const uint8_t *bytes, size_t count);

/// The same, a byte a step: what the fast form is tested against.
uint16_t crc16_plain(uint16_t crc, const uint8_t *bytes, size_t count);

/// The CRC-16 of `count` bytes that repeat the `period` bytes of pattern
/// (from its first), in O(log count) steps.
uint16_t crc16_repeat(uint16_t crc, const uint8_t *pattern, size_t period, uint64_t count);
