// -lh0-: the entry's bytes are the file's.
#include "archive/decoders.h"

void decode_stored(const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r,
                   uint8_t *buffer, size_t buffer_size) {
    uint64_t left = original_size;
    while (left > 0) {
        long want = static_cast<long>(left < buffer_size ? left : buffer_size);
        long n = in.read(in.context, buffer, want);
        if (n < 0) return fail(r, DATA_SHORT, "%s", unreadable_text);
        if (n == 0) return fail(r, DATA_SHORT, "stored data shorter than the original size");
        emit(r, out, buffer, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    long more = in.read(in.context, buffer, 1);
    if (more > 0) return fail(r, DATA_LONG, "stored data longer than the original size");
    r.check = DATA_OK;
}
