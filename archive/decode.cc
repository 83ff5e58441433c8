// check_data: picks the family for the method, then checks length and CRC.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>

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

const char unreadable_text[] = "the file could not be read";

Method method_of(const char *id, int level, char os_id) {
    if (id[0] != '-' || id[4] != '-') return METHOD_UNKNOWN;
    if (id[1] == 'l' && id[2] == 'z') {
        switch (id[3]) {
        case 's': return METHOD_LZS;
        case '4': return METHOD_STORED;
        case '5': return METHOD_LZ5;
        default: return METHOD_UNKNOWN;
        }
    }
    if (id[1] == 'p' && id[2] == 'm') {
        switch (id[3]) {
        case '0': return METHOD_STORED;
        case '1': return METHOD_PM1;
        case '2': return METHOD_PM2;
        default: return METHOD_UNKNOWN;
        }
    }
    if (id[1] != 'l' || id[2] != 'h') return METHOD_UNKNOWN;
    switch (id[3]) {
    case 'd': return METHOD_DIRECTORY;
    case '0': return METHOD_STORED;
    case '1': return METHOD_LH1;
    case '4': return METHOD_LH4;
    case '5': return METHOD_LH5;
    case '6': return METHOD_LH6;
    case '7': return level == 1 && os_id == ' ' ? METHOD_LHARK : METHOD_LH7;
    case 'x': return METHOD_LHX;
    case '2': return METHOD_LH2;
    case '3': return METHOD_LH3;
    default: return METHOD_UNKNOWN;
    }
}

void fail(DataResult &r, DataCheck check, const char *format, ...) {
    r.check = check;
    va_list args;
    va_start(args, format);
    vsnprintf(r.detail, sizeof r.detail, format, args);
    va_end(args);
}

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
    default: r.check = DATA_NOT_CHECKED; return r;  // a family not decoded yet
    }
    r.unreadable = r.check == DATA_SHORT && noted.failed;
    if (r.check == DATA_OK && r.crc != stored_crc)
        fail(r, DATA_CRC, "CRC mismatch: stored %04X, computed %04X", stored_crc, r.crc);
    return r;
}
