// How the decoder fuzz targets read an input: a method, an original size, a
// stored CRC and the way the source hands out its bytes, then the compressed
// stream itself. fuzz/make-decode-seeds.py writes real entries in this form.
//
//   byte 0       the method: its value modulo fuzz_method_count indexes fuzz_methods
//   bytes 1-3    the original size, little-endian (up to 16 MiB: a few
//                stream bytes can stand for that much output)
//   bytes 4-5    the stored CRC, little-endian
//   byte 6       the source: bits 0-6 the most bytes it gives at a time
//                (0: as many as asked), bit 7 a read error at the end
//                instead of the end itself
//   bytes 7-     the compressed stream
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "archive/decode.h"

constexpr size_t fuzz_header_size = 7;

struct FuzzMethod {
    Method method;
    char lhasa_name[6];  // liblhasa's name of it; "" where it has none
};
const FuzzMethod fuzz_methods[] = {
    {METHOD_STORED, "-lh0-"}, {METHOD_LH1, "-lh1-"}, {METHOD_LH4, "-lh4-"}, {METHOD_LH5, "-lh5-"},
    {METHOD_LH6, "-lh6-"},    {METHOD_LH7, "-lh7-"}, {METHOD_LHX, "-lhx-"}, {METHOD_LHARK, ""},
    {METHOD_LH2, ""},         {METHOD_LH3, ""},      {METHOD_LZS, "-lzs-"}, {METHOD_LZ5, "-lz5-"},
    {METHOD_PM1, "-pm1-"},    {METHOD_PM2, "-pm2-"},
};
constexpr unsigned fuzz_method_count = sizeof fuzz_methods / sizeof fuzz_methods[0];

struct FuzzInput {
    const FuzzMethod *method;
    uint64_t original_size;
    uint16_t stored_crc;
    long chunk;        // the most bytes a read gives; 0: no limit
    bool read_error;   // the source ends in a read error
    const uint8_t *stream;
    size_t stream_size;
};

/// One decoder for every input, as the program keeps one for every entry.
inline Decoder &fuzz_decoder() {
    static Decoder *d = decoder_new();
    if (!d) __builtin_trap();
    return *d;
}

/// False for an input too short to hold the header.
inline bool parse_fuzz_input(const uint8_t *data, size_t size, FuzzInput &in) {
    if (size < fuzz_header_size) return false;
    in.method = &fuzz_methods[data[0] % fuzz_method_count];
    in.original_size = data[1] | data[2] << 8 | static_cast<uint64_t>(data[3]) << 16;
    in.stored_crc = static_cast<uint16_t>(data[4] | data[5] << 8);
    in.chunk = data[6] & 0x7F;
    in.read_error = data[6] & 0x80;
    in.stream = data + fuzz_header_size;
    in.stream_size = size - fuzz_header_size;
    return true;
}

/// The stream as a DataSource: as the input's chunk and end say.
struct FuzzSource {
    const FuzzInput *in;
    bool ours = true;  // liblhasa asks for nothing, and on and on after the end, and is let
    size_t at = 0;
    int reads_after_end = 0;

    static long give(void *context, uint8_t *to, long count) {
        FuzzSource &s = *static_cast<FuzzSource *>(context);
        if (count <= 0) {
            if (s.ours) __builtin_trap();  // a decoder asks for something
            return 0;
        }
        size_t left = s.in->stream_size - s.at;
        if (left == 0) {
            // A decoder that reads on and on after the end could hang on a
            // source that keeps saying so: a few calls are enough.
            if (s.ours && ++s.reads_after_end > 64) __builtin_trap();
            return s.in->read_error ? -1 : 0;
        }
        size_t n = static_cast<size_t>(count);
        if (s.in->chunk && n > static_cast<size_t>(s.in->chunk)) n = static_cast<size_t>(s.in->chunk);
        if (n > left) n = left;
        for (size_t i = 0; i < n; ++i) to[i] = s.in->stream[s.at + i];
        s.at += n;
        return static_cast<long>(n);
    }
    DataSource source() { return DataSource{give, this}; }
};
