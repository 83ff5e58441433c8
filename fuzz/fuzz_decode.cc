// libFuzzer target: any bytes as the compressed stream of each method, with
// any original size (fuzz/decode_input.h), under AddressSanitizer and
// UndefinedBehaviorSanitizer. Besides no crash, no hang and no read or write
// outside the buffers, every result must hold together:
// - no more bytes than the original size, and all of them through the sink;
// - the result's CRC is the CRC of the bytes the sink got;
// - DATA_OK and DATA_CRC only at the original size, and DATA_OK only with the
//   stored CRC; DATA_LONG only for stored data;
// - a fault always has its words, a success none;
// - every method here is decoded: never DATA_NOT_CHECKED or DATA_NONE;
// - the same decoder run again on the same input gives the same result, and
//   without a sink too (where it need not write every byte);
// - a decoder that takes every command through its plain loop
//   (decoder_set_plain) gives the same result in every field, where the data
//   ends (used) and the commands left unused among them, and the same bytes;
// - data that ends early gave only bytes of its own: with more bytes behind
//   the stream (ones, where the decoder pads with zeros), the decoder gives
//   the same bytes first.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/crc16.h"
#include "archive/decode.h"
#include "fuzz/decode_input.h"

namespace {
void keep(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

uint16_t crc_of(const std::string &s) { return crc16_plain(0, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

bool same(const DataResult &a, const DataResult &b) {
    return a.check == b.check && a.produced == b.produced && a.crc == b.crc && a.used == b.used &&
           a.commands_left == b.commands_left && !strcmp(a.detail, b.detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in;
    if (!parse_fuzz_input(data, size, in)) return 0;
    FuzzSource bytes{&in};
    DataSource source = bytes.source();
    std::string seen;
    DataSink sink = {keep, &seen};
    // The same decoder for every input: what one entry leaves behind must not
    // change the next one's result.
    DataResult r = check_data(fuzz_decoder(), in.method->method, source, in.original_size, in.stored_crc, &sink);
    if (r.produced > in.original_size) __builtin_trap();
    if (seen.size() != r.produced || crc_of(seen) != r.crc) __builtin_trap();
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
    if (!same(r2, r)) __builtin_trap();
    // The plain loops: the same in everything. (A read error ends them sooner
    // than the fast ones, which look at it between blocks.)
    if (!in.read_error) {
        static Decoder *plain = [] {
            Decoder *d = decoder_new();
            if (!d) __builtin_trap();
            decoder_set_plain(*d, true);
            return d;
        }();
        FuzzSource plain_bytes{&in};
        DataSource plain_source = plain_bytes.source();
        std::string plain_seen;
        DataSink plain_sink = {keep, &plain_seen};
        DataResult p = check_data(*plain, in.method->method, plain_source, in.original_size, in.stored_crc, &plain_sink);
        if (!same(p, r) || plain_seen != seen) __builtin_trap();
    }
    if (r.check == DATA_SHORT) {
        std::vector<uint8_t> longer(in.stream, in.stream + in.stream_size);
        longer.insert(longer.end(), 64, 0xFF);
        FuzzInput more = in;
        more.stream = longer.data();
        more.stream_size = longer.size();
        more.read_error = false;
        FuzzSource bytes3{&more};
        DataSource source3 = bytes3.source();
        std::string seen3;
        DataSink sink3 = {keep, &seen3};
        check_data(fuzz_decoder(), in.method->method, source3, in.original_size, in.stored_crc, &sink3);
        size_t common = seen.size() < seen3.size() ? seen.size() : seen3.size();
        if (seen.compare(0, common, seen3, 0, common) != 0) __builtin_trap();
    }
    return 0;
}
