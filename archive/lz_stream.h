// What the LArc and PMarc decoders share: their compressed bytes, read a byte
// or a few bits at a time, and the window that their output passes through.
#pragma once

#include <string.h>

#include "archive/decoders.h"

/// The compressed bytes through a buffer: as bytes, or as bits, most
/// significant first, from a 64-bit buffer whose top bit is the next one.
/// Past the end the bit buffer is filled with zero bits, counted in phantom,
/// so that a look-up may look ahead; consuming one is the data ending early.
struct LzInput {
    const DataSource *source;
    uint8_t *buffer;
    size_t size;
    const uint8_t *pos, *end;  // the bytes not yet in the bit buffer
    bool source_done;          // the source gave 0 or -1
    bool read_error;           // it gave -1
    uint64_t loaded;           // the bytes the source gave
    uint64_t bits;             // from bit 63 down; below nbits, zeros or the stream's own next bits
    unsigned nbits;
    uint64_t phantom;          // the zero bits added beyond the end

    /// size: at least 16.
    void start(const DataSource &in, uint8_t *buf, size_t buf_size) {
        source = &in;
        buffer = buf;
        size = buf_size;
        pos = end = buf;
        source_done = read_error = false;
        loaded = 0;
        bits = 0;
        nbits = 0;
        phantom = 0;
    }

    /// Moves the bytes not yet read to the front of the buffer and reads more
    /// behind them; false when the source has nothing more.
    bool top_up() {
        if (source_done) return false;
        size_t kept = static_cast<size_t>(end - pos);
        memmove(buffer, pos, kept);
        pos = buffer;
        end = buffer + kept;
        long n = source->read(source->context, buffer + kept, static_cast<long>(size - kept));
        if (n <= 0) {
            source_done = true;
            read_error = n < 0;
            return false;
        }
        end += n;
        loaded += static_cast<uint64_t>(n);
        return true;
    }

    // --- as bytes ---

    /// The next byte, or -1 at the end.
    int byte() {
        if (pos == end && !top_up()) return -1;
        return *pos++;
    }
    /// The bytes that may be read without a check: at least `want` where the
    /// source has them.
    size_t bytes_ready(size_t want) {
        if (static_cast<size_t>(end - pos) < want) top_up();
        return static_cast<size_t>(end - pos);
    }
    /// The bytes taken so far.
    uint64_t bytes_used() const { return loaded - static_cast<uint64_t>(end - pos); }

    // --- as bits ---

    /// Fills the bit buffer to 56 bits or more: a whole word at once where 8
    /// bytes are at hand (its bits below the bytes taken are those of the
    /// next byte, which the next fill puts there again), else a byte a step.
    void refill() {
        if (end - pos >= 8) {
            uint64_t w = 0;
            for (int i = 0; i < 8; ++i) w = w << 8 | pos[i];
            bits |= w >> nbits;
            pos += (63 - nbits) >> 3;
            nbits |= 56;
            return;
        }
        refill_slow();
    }
    /// The same near the end of the buffer: more bytes from the source, or
    /// past its end zero bits.
    __attribute__((noinline)) void refill_slow() {
        if (!source_done && top_up() && end - pos >= 8) return refill();
        while (nbits <= 56) {
            if (pos == end && !top_up()) {
                phantom += 8;
            } else {
                bits |= static_cast<uint64_t>(*pos++) << (56 - nbits);
            }
            nbits += 8;
        }
    }
    /// The next n bits (1 to 32), taken.
    unsigned get(unsigned n) {
        if (nbits < n) refill();
        unsigned v = static_cast<unsigned>(bits >> (64 - n));
        bits <<= n;
        nbits -= n;
        return v;
    }
    /// The next n bits (1 to 32), taken: the caller made sure they are in the buffer.
    unsigned pull(unsigned n) {
        unsigned v = static_cast<unsigned>(bits >> (64 - n));
        bits <<= n;
        nbits -= n;
        return v;
    }
    /// The next n bits (1 to 32), not taken: the caller made sure they are in the buffer.
    unsigned peek(unsigned n) const { return static_cast<unsigned>(bits >> (64 - n)); }
    void skip(unsigned n) {
        bits <<= n;
        nbits -= n;
    }
    /// True when bits beyond the end of the data have been taken.
    bool ran_out() const { return phantom > nbits; }
    /// The bytes up to the one that holds the last bit taken.
    uint64_t bits_used() const {
        uint64_t unread = static_cast<uint64_t>(end - pos) * 8 + (nbits > phantom ? nbits - phantom : 0);
        uint64_t taken = loaded * 8 > unread ? loaded * 8 - unread : 0;
        return (taken + 7) / 8;
    }
};

/// The output: one buffer that holds the last `history` bytes, then a span
/// of fresh output. A copy reads from `distance` bytes back and never wraps;
/// when the span is nearly full its bytes go to the CRC and the sink and the
/// history moves down in front of it.
struct LzWindow {
    uint8_t *buffer;
    size_t history;
    uint8_t *base, *out, *limit;  // the span begins at base; limit: where a slide is due

    /// The buffer holds history + span + room bytes, room at least the
    /// longest command; the caller fills the history.
    void start(uint8_t *buf, size_t history_size, size_t span) {
        buffer = buf;
        history = history_size;
        base = out = buf + history_size;
        limit = base + span;
    }
    /// Hands on the span and moves the history down in front of base.
    void slide(DataResult &r, const DataSink *sink) {
        emit(r, sink, base, static_cast<size_t>(out - base));
        memmove(buffer, out - history, history);
        out = base;
    }
    /// Hands on what is left at the end.
    void finish(DataResult &r, const DataSink *sink) {
        emit(r, sink, base, static_cast<size_t>(out - base));
        out = base;
    }
};

/// Copies length bytes from distance back, as a byte at a time would, and
/// writes up to 7 bytes beyond them. Where the copy overlaps its source its
/// bytes repeat with the period distance, and each is read from the first
/// period, which was written before the copy began: no read waits for a
/// write of the same copy. A run of one byte is a fill, and a copy from 8
/// bytes back or more goes in whole words.
inline void copy_match(uint8_t *to, size_t distance, size_t length) {
    const uint8_t *from = to - distance;
    if (distance >= 8) {
        for (size_t k = 0; k < length; k += 8) memcpy(to + k, from + k, 8);
        return;
    }
    if (distance == 1) {  // a run of one byte
        memset(to, *from, length);
        return;
    }
    for (size_t k = 0, j = 0; k < length; ++k) {
        to[k] = from[j];
        if (++j == distance) j = 0;
    }
}
