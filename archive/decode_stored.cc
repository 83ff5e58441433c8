// -lh0-: the entry's bytes are the file's.
#include "archive/decoders.h"

void decode_stored(const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r,
                   uint8_t *buffer, size_t buffer_size) {
    long chunk = static_cast<long>(buffer_size);
    while (r.produced < original_size) {
        uint64_t left = original_size - r.produced;
        long n = in.read(in.context, buffer, left < static_cast<uint64_t>(chunk) ? static_cast<long>(left) : chunk);
        if (n < 0) return fail(r, DATA_SHORT, "%s", unreadable_text);
        if (n == 0) return fail(r, DATA_SHORT, "stored data shorter than the original size");
        emit(r, out, buffer, static_cast<size_t>(n));
    }
    r.used = original_size;
    // Whatever the compressed size holds beyond the original size is counted, not kept.
    uint64_t over = 0;
    for (;;) {
        long n = in.read(in.context, buffer, chunk);
        if (n < 0) return fail(r, DATA_SHORT, "%s", unreadable_text);
        if (n == 0) break;
        over += static_cast<uint64_t>(n);
    }
    if (over > 0) return fail(r, DATA_LONG, "%llu bytes more than the original size",
                                  static_cast<unsigned long long>(over));
    r.check = DATA_OK;
}
