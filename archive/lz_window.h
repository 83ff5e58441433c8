// The window that the output of LArc's and PMarc's decoders passes through,
// and their copies.
#pragma once

#include <string.h>

#include "archive/decoders.h"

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
