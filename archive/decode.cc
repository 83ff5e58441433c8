// check_data: picks the family for the method, then checks length and CRC.
#include <new>

#include "archive/decode.h"
#include "archive/decoders.h"

struct Decoder {
    static const size_t stored_buffer_size = 65536;
    uint8_t stored_buffer[stored_buffer_size];
    Lh1State *lh1;
    HuffmanState *huffman;
    LarcState *larc;
    PmarcState *pmarc;
    Lh2State *lh2;
    Lh3State *lh3;
};

Decoder *decoder_new() {
    Decoder *d = new (std::nothrow) Decoder;
    if (!d) return nullptr;
    d->lh1 = lh1_state_new();
    d->huffman = huffman_state_new();
    d->larc = larc_state_new();
    d->pmarc = pmarc_state_new();
    d->lh2 = lh2_state_new();
    d->lh3 = lh3_state_new();
    if (!d->lh1 || !d->huffman || !d->larc || !d->pmarc || !d->lh2 || !d->lh3) {
        decoder_free(d);
        return nullptr;
    }
    return d;
}

void decoder_free(Decoder *d) {
    if (!d) return;
    lh1_state_free(d->lh1);
    huffman_state_free(d->huffman);
    larc_state_free(d->larc);
    pmarc_state_free(d->pmarc);
    lh2_state_free(d->lh2);
    lh3_state_free(d->lh3);
    delete d;
}

void decoder_set_plain(Decoder &d, bool plain) {
    huffman_set_plain(*d.huffman, plain);
    lh1_set_plain(*d.lh1, plain);
    lh2_set_plain(*d.lh2, plain);
}

namespace {
// An entry's source as the decoders read it: a read error is noted where it
// comes from, whatever a decoder makes of it.
struct NotedSource {
    DataSource source;
    bool failed;
};

long read_noting(void *context, uint8_t *to, long count) {
    NotedSource &noted = *static_cast<NotedSource *>(context);
    long n = noted.source.read(noted.source.context, to, count);
    if (n < 0) noted.failed = true;
    return n;
}
}  // namespace

DataResult check_data(Decoder &d, Method method, const DataSource &source, uint64_t original_size,
                      uint16_t stored_crc, const DataSink *out) {
    NotedSource noted = {source, false};
    const DataSource in = {read_noting, &noted};
    DataResult r;
    switch (method) {
    case METHOD_DIRECTORY: return r;
    case METHOD_UNKNOWN: r.check = DATA_NOT_CHECKED; return r;
    case METHOD_STORED: decode_stored(in, original_size, out, r, d.stored_buffer, Decoder::stored_buffer_size); break;
    case METHOD_LH1: decode_lh1(*d.lh1, in, original_size, out, r); break;
    case METHOD_LH4:
    case METHOD_LH5:
    case METHOD_LH6:
    case METHOD_LH7:
    case METHOD_LHX:
    case METHOD_LHARK: decode_huffman(*d.huffman, method, in, original_size, out, r); break;
    case METHOD_LZS:
    case METHOD_LZ5: decode_larc(*d.larc, method, in, original_size, out, r); break;
    case METHOD_PM1:
    case METHOD_PM2: decode_pmarc(*d.pmarc, method, in, original_size, out, r); break;
    case METHOD_LH2: decode_lh2(*d.lh2, in, original_size, out, r); break;
    case METHOD_LH3: decode_lh3(*d.lh3, in, original_size, out, r); break;
    }
    r.unreadable = r.check == DATA_SHORT && noted.failed;
    if (r.check == DATA_OK && r.crc != stored_crc)
        fail(r, DATA_CRC, "CRC mismatch: stored %04X, computed %04X", stored_crc, r.crc);
    return r;
}
