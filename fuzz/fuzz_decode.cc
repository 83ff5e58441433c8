// libFuzzer target: any bytes as the compressed stream of each method, with
// any original size (fuzz/decode_input.h), under AddressSanitizer and
// UndefinedBehaviorSanitizer. Besides no crash, no hang and no read or write
// outside the buffers, every result must hold together:
// - no more bytes than the original size, and all of them through the sink;
// - the result's CRC is the CRC of the bytes the sink got;
// - DATA_OK and DATA_CRC only at the original size, and DATA_OK only with the
//   stored CRC; DATA_LONG only for stored data;
// - a fault always has its words, a success none;
// - every method here is decoded: never DATA_NOT_CHECKED or DATA_NONE.
#include <stdint.h>
#include <string.h>

#include "archive/decode.h"
#include "fuzz/decode_input.h"

namespace {
struct Seen {
    uint64_t count = 0;
    uint16_t crc = 0;
};

void see(void *context, const uint8_t *bytes, size_t count) {
    Seen &s = *static_cast<Seen *>(context);
    s.count += count;
    s.crc = crc16_plain(s.crc, bytes, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in;
    if (!parse_fuzz_input(data, size, in)) return 0;
    FuzzSource bytes{&in};
    DataSource source = bytes.source();
    Seen seen;
    DataSink sink = {see, &seen};
    // The same decoder for every input: what one entry leaves behind must not
    // change the next one's result.
    DataResult r = check_data(fuzz_decoder(), in.method->method, source, in.original_size, in.stored_crc, &sink);
    if (r.produced > in.original_size) __builtin_trap();
    if (seen.count != r.produced || seen.crc != r.crc) __builtin_trap();
    switch (r.check) {
    case DATA_OK:
        if (r.produced != in.original_size || r.crc != in.stored_crc || r.detail[0]) __builtin_trap();
        break;
    case DATA_CRC:
        if (r.produced != in.original_size || r.crc == in.stored_crc) __builtin_trap();
        break;
    case DATA_LONG:
        if (in.method->method != METHOD_STORED || r.produced != in.original_size) __builtin_trap();
        break;
    case DATA_SHORT:
    case DATA_MALFORMED:
        break;
    default:
        __builtin_trap();
    }
    if (r.check != DATA_OK && (!r.detail[0] || !memchr(r.detail, 0, sizeof r.detail))) __builtin_trap();
    // A second run on the same input gives the same result.
    FuzzSource again{&in};
    DataSource source2 = again.source();
    DataResult r2 = check_data(fuzz_decoder(), in.method->method, source2, in.original_size, in.stored_crc);
    if (r2.check != r.check || r2.produced != r.produced || r2.crc != r.crc || strcmp(r2.detail, r.detail))
        __builtin_trap();
    return 0;
}
