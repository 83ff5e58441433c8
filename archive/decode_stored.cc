// -lh0-: the entry's bytes are the file's.
#include "archive/decoders.h"

void decode_stored(const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r,
                   uint8_t *buffer, size_t buffer_size) {
    (void)in; (void)original_size; (void)out; (void)buffer; (void)buffer_size;
    r.check = DATA_NOT_CHECKED;  // to be written
}
