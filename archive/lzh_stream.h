// What the decoders of LHarc's methods (-lh1-, and the experimental -lh2- and
// -lh3-), LArc's and PMarc's share: the compressed bytes as bits, most
// significant first (or, for -lz5-, as bytes), and the output window of -lh2-
// and -lh3-.
#pragma once

#include <string.h>

#include "archive/decoders.h"

/// The compressed bytes, most significant bit first, in a 64-bit buffer whose
/// top bit is the next one. Behind the data it is filled with zero bits,
/// counted in padding, so that a look-up may look ahead; taking a padding bit
/// is the data ending early (overrun), which the decoder tests once a step.
struct BitInput {
    const DataSource &in;
    uint8_t *buf;
    long size;              // of buf
    long pos = 0, end = 0;  // the bytes of buf not yet in bits
    uint64_t bits = 0;
    int count = 0;    // bits in the buffer, padding included
    int padding = 0;  // the zeros at the buffer's end that follow the last byte
    bool ended = false, read_error = false;
    uint64_t loaded = 0;  // the bytes the source gave

    BitInput(const DataSource &source, uint8_t *buffer, long buffer_size) : in(source), buf(buffer), size(buffer_size) {}

    /// At least 57 bits in the buffer: a whole word at once where 8 bytes
    /// are at hand (its bits below the bytes taken are those of the next
    /// byte, which the next fill puts there again), else fill_slowly.
    void fill() {
        if (end - pos >= 8) {
            // Whether the buffer holds more than 56 bits already is no branch
            // (the data decide it, and a predictor misses it about every
            // other time): then no byte is taken.
            uint64_t w;
            memcpy(&w, buf + pos, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            w = __builtin_bswap64(w);
#endif
            bits |= count < 64 ? w >> count : 0;
            int take = (64 - count) >> 3;
            pos += take;
            count += take * 8;
            return;
        }
        fill_slowly();
    }
    /// The same a byte at a time, reading more from the source, and behind
    /// the data zero bits.
    __attribute__((noinline)) void fill_slowly() {
        while (count <= 56) {
            if (pos == end && !load()) {
                count += 8;
                padding += 8;
                continue;
            }
            if (end - pos >= 8) return fill();
            bits |= static_cast<uint64_t>(buf[pos++]) << (56 - count);
            count += 8;
        }
    }
    /// The next n bits (1 to 32), left in the buffer.
    uint32_t peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
    void skip(int n) {
        bits <<= n;
        count -= n;
    }
    /// The next n bits (1 to 32), taken; filling first where the buffer holds fewer.
    uint32_t take(int n) {
        if (count < n) fill();
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    /// The next n bits (1 to 32), taken: the caller filled the buffer for them.
    uint32_t pull(int n) {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    /// True when a bit behind the data was taken.
    bool overrun() const { return count < padding; }
    /// The bytes up to the one that holds the last bit taken.
    uint64_t used() const {
        uint64_t unread = static_cast<uint64_t>(end - pos) * 8 + static_cast<uint64_t>(count > padding ? count - padding : 0);
        uint64_t taken = loaded * 8 > unread ? loaded * 8 - unread : 0;
        return (taken + 7) / 8;
    }

    // A stream of bytes (-lz5-) reads them here, and never bits.

    /// The next byte, or -1 at the end.
    int byte() {
        if (pos == end && !load()) return -1;
        return buf[pos++];
    }
    /// The bytes taken.
    uint64_t bytes_used() const { return loaded - static_cast<uint64_t>(end - pos); }

  private:
    bool load() {
        if (ended) return false;
        long n = in.read(in.context, buf, size);
        if (n <= 0) {
            ended = true;
            read_error = n < 0;
            return false;
        }
        pos = 0;
        end = n;
        loaded += static_cast<uint64_t>(n);
        return true;
    }
};

/// The output of a decoder whose copies reach up to 8 KiB back: a ring whose
/// bytes go on to the CRC and the sink whenever it is full. Before the first
/// byte the window holds spaces.
struct WindowOutput {
    static const size_t ring_size = 1 << 15;  // a power of two, four windows or more
    static const size_t slack = 16;           // behind the ring: what a copy of whole words writes beyond
    uint8_t *ring;                            // ring_size + slack bytes
    size_t pos = 0;                           // where the next byte goes
    DataResult &r;
    const DataSink *out;

    WindowOutput(uint8_t *ring_bytes, size_t window, DataResult &result, const DataSink *sink)
        : ring(ring_bytes), r(result), out(sink) {
        memset(ring + ring_size - window, ' ', window);
    }
    void literal(uint8_t byte) {
        ring[pos] = byte;
        if (++pos == ring_size) wrap();
    }
    /// Appends length bytes from distance back (1: the byte just written).
    /// Where neither side wraps, from 16 bytes back on, it copies 16 bytes a
    /// step, the last step's bytes beyond the copy made again later (on the
    /// copies of -lh2-, 4.6 bytes long on text, a byte loop's end is missed
    /// about once a copy); nearer, a byte at a time: the copy repeats its own
    /// fresh output.
    void copy(size_t distance, size_t length) {
        if (pos >= distance && pos + length < ring_size) {  // the common case: no wrap on either side
            uint8_t *to = ring + pos, *from = to - distance;
            if (distance >= 16) {
                for (size_t k = 0; k < length; k += 16) {
                    uint8_t word[16];
                    memcpy(word, from + k, 16);
                    memcpy(to + k, word, 16);
                }
            } else {
                for (size_t k = 0; k < length; ++k) to[k] = from[k];
            }
            pos += length;
            return;
        }
        for (size_t k = 0; k < length; ++k) {
            ring[pos] = ring[(pos - distance) & (ring_size - 1)];
            if (++pos == ring_size) wrap();
        }
    }
    /// Hands on the bytes not yet handed on, at the end.
    void finish() { emit(r, out, ring, pos); }

  private:
    void wrap() {
        emit(r, out, ring, ring_size);
        pos = 0;
    }
};
