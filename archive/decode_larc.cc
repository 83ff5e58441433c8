// LArc's methods: -lzs- (a 2 KiB ring) and -lz5- (a 4 KiB ring), LZSS
// without Huffman coding.
//
// Both name a copy's source by its absolute position in a ring buffer that
// every output byte is written to, the write position starting a copy's
// longest length before the ring's end. Here the output is a plain window:
// the position becomes a distance back from the current write position.
// Neither format has a code that cannot be: every position and length is
// legal, so the faults are the data ending early and, found by the CRC,
// everything else.
//
// -lzs-: bits, most significant first. 1 and 8 bits: a literal; 0, 11 bits
// of ring position and 4 bits v: a copy of v + 2 bytes. The ring starts as
// spaces, written from position 2031 on.
//
// -lz5-: bytes. A flag byte heads each group of 8 commands, its bits taken
// from the least significant up: 1, a literal byte; 0, a copy in two bytes
// b0 b1, from ring position b0 + 256 * (b1 >> 4), of (b1 & 15) + 3 bytes.
// The ring starts with a fixed pattern (make_lz5_ring), written from
// position 4078 on.
//
// A copy that runs past the original size is cut there: the decoder stops at
// the original size, wherever in the stream it is.
#include <new>

#include "archive/decoders.h"
#include "archive/lz_window.h"
#include "archive/lzh_stream.h"

namespace {

constexpr size_t LZS_RING = 2048;
constexpr size_t LZS_START = LZS_RING - 17;
constexpr size_t LZ5_RING = 4096;
constexpr size_t LZ5_START = LZ5_RING - 18;
constexpr size_t LONGEST = 18;       // the longest copy of either method
constexpr size_t SPAN = 1 << 16;     // fresh output between two slides
constexpr size_t ROOM = 8 * LONGEST + 16;  // behind the span: a group of -lz5- commands, and a word copy's slack
constexpr size_t INPUT = 1 << 16;

}  // namespace

struct LarcState {
    uint8_t lz5_history[LZ5_RING];  // the -lz5- ring as the history before the first byte, oldest first
    uint8_t input[INPUT];
    uint8_t window[LZ5_RING + SPAN + ROOM];
};

namespace {

// The -lz5- ring at the start, by position: 13 bytes of each value 0 to 255,
// the values 0 to 255 rising, then falling, 128 zeros, 110 spaces, and 18
// zeros in the positions written first. As history (what a distance reaches
// before the first byte) it begins at the write position.
void make_lz5_history(uint8_t *history) {
    uint8_t ring[LZ5_RING];
    size_t at = 0;
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 13; ++k) ring[at++] = static_cast<uint8_t>(v);
    for (int v = 0; v < 256; ++v) ring[at++] = static_cast<uint8_t>(v);
    for (int v = 255; v >= 0; --v) ring[at++] = static_cast<uint8_t>(v);
    memset(ring + at, 0, 128);
    at += 128;
    memset(ring + at, ' ', 110);
    at += 110;
    memset(ring + at, 0, LZ5_RING - at);
    for (size_t i = 0; i < LZ5_RING; ++i) history[i] = ring[(LZ5_START + i) % LZ5_RING];
}

// The distance back from the write position after n bytes to ring position
// source: 1 is the byte just written, the ring's size the byte about to be
// overwritten.
inline size_t distance_to(uint64_t n, size_t start, size_t ring, size_t source) {
    size_t d = static_cast<size_t>(start + n - source) & (ring - 1);
    return d ? d : ring;
}

void finish(LzWindow &w, const BitInput &b, uint64_t n, uint64_t original_size, uint64_t used, const DataSink *out,
            DataResult &r) {
    w.finish(r, out);
    if (n < original_size)
        return fail(r, DATA_SHORT, "%s", b.read_error ? unreadable_text : "compressed data ends early");
    r.used = used;
    r.check = DATA_OK;
}

void decode_lzs(LarcState &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    BitInput b(in, s.input, static_cast<long>(INPUT));
    LzWindow w;
    w.start(s.window, LZS_RING, SPAN);
    memset(s.window, ' ', LZS_RING);
    uint64_t n = 0;
    while (n < original_size) {
        if (w.out >= w.limit) w.slide(r, out);
        if (b.count < 16) b.fill();
        unsigned v = b.peek(16);
        if (v & 0x8000) {
            b.skip(9);
            if (b.overrun()) break;
            *w.out++ = static_cast<uint8_t>(v >> 7);
            ++n;
            continue;
        }
        b.skip(16);
        if (b.overrun()) break;
        size_t distance = distance_to(n, LZS_START, LZS_RING, v >> 4 & (LZS_RING - 1));
        uint64_t length = (v & 15) + 2;
        if (length > original_size - n) length = original_size - n;
        copy_match(w.out, distance, static_cast<size_t>(length));
        w.out += length;
        n += length;
    }
    finish(w, b, n, original_size, b.used(), out, r);
}

void decode_lz5(LarcState &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    BitInput b(in, s.input, static_cast<long>(INPUT));
    LzWindow w;
    w.start(s.window, LZ5_RING, SPAN);
    memcpy(s.window, s.lz5_history, LZ5_RING);
    uint64_t n = 0;
    while (n < original_size) {
        if (w.out >= w.limit) w.slide(r, out);
        // The fast path: a whole group whose 17 bytes are at hand and whose
        // output fits the room and the size, without a check inside.
        if (b.end - b.pos >= 17 && original_size - n >= 8 * LONGEST) {
            const uint8_t *p = b.buf + b.pos;
            unsigned flags = *p++;
            uint8_t *to = w.out;
            for (int k = 0; k < 8; ++k, flags >>= 1) {
                if (flags & 1) {
                    *to++ = *p++;
                    continue;
                }
                size_t source = p[0] | static_cast<size_t>(p[1] & 0xF0) << 4, length = (p[1] & 15) + 3;
                p += 2;
                copy_match(to, distance_to(n + static_cast<uint64_t>(to - w.out), LZ5_START, LZ5_RING, source), length);
                to += length;
            }
            b.pos = p - b.buf;
            n += static_cast<uint64_t>(to - w.out);
            w.out = to;
            continue;
        }
        // The plain path: a command at a time, each byte and the size checked.
        int flags = b.byte();
        if (flags < 0) break;
        bool short_data = false;
        for (int k = 0; k < 8 && n < original_size; ++k, flags >>= 1) {
            if (flags & 1) {
                int c = b.byte();
                if (c < 0) {
                    short_data = true;
                    break;
                }
                *w.out++ = static_cast<uint8_t>(c);
                ++n;
                continue;
            }
            int b0 = b.byte(), b1 = b0 < 0 ? -1 : b.byte();
            if (b1 < 0) {
                short_data = true;
                break;
            }
            size_t source = static_cast<size_t>(b0) | static_cast<size_t>(b1 & 0xF0) << 4;
            uint64_t length = static_cast<uint64_t>(b1 & 15) + 3;
            if (length > original_size - n) length = original_size - n;
            copy_match(w.out, distance_to(n, LZ5_START, LZ5_RING, source), static_cast<size_t>(length));
            w.out += length;
            n += length;
        }
        if (short_data) break;
    }
    finish(w, b, n, original_size, b.bytes_used(), out, r);
}

}  // namespace

LarcState *larc_state_new() {
    LarcState *s = new (std::nothrow) LarcState;
    if (s) make_lz5_history(s->lz5_history);
    return s;
}

void larc_state_free(LarcState *s) { delete s; }

void decode_larc(LarcState &s, Method method, const DataSource &in, uint64_t original_size, const DataSink *out,
                 DataResult &r) {
    if (method == METHOD_LZS) decode_lzs(s, in, original_size, out, r);
    else decode_lz5(s, in, original_size, out, r);
}
