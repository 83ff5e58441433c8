// The list of the 256 byte values in the order of their last use, most
// recent first, as PMarc's methods keep it: a literal is sent as its index
// in the list, and every output byte moves to the front, a copied one too.
//
// Moving each byte as it is made costs its index, some 11 steps a byte on
// text, and nine bytes in ten are copied, not sent. But the list is wanted
// only when a literal is read, and it depends only on the order of the
// bytes' last uses. So the bytes made since the last look are taken in at
// the next one, all at once (catch_up): those values, latest use first, go
// to the front, and the rest keep their order behind them. A copy then
// costs the list nothing, and a look costs the bytes since the last one and
// the places before the farthest of their values. The loops that find the
// values and close up the rest have no branch that the data decides, as a
// guessed branch per byte cost more than the work. A literal is moved to the
// front at once (take), which keeps its place out of the next look.
// tests/decode_archivers_test.cc holds it to a list that moves each byte as
// it comes.
#pragma once

#include <stdint.h>
#include <string.h>

struct RecencyList {
    uint8_t order[256];    // the values, most recently used first
    uint32_t seen[256];    // == round: the value is among the bytes taken in now
    uint32_t last[256];    // where among them it was used last
    uint32_t round = 0;

    /// The order before any byte: `start`, the values from index 0 on.
    void reset(const uint8_t *start) {
        memcpy(order, start, sizeof order);
        memset(seen, 0, sizeof seen);
        round = 0;
    }

    /// Takes in the bytes made since the last look, from to end, in order.
    void catch_up(const uint8_t *from, const uint8_t *end) {
        if (from == end) return;
        if (++round == 0) {  // after 2^32 rounds the marks begin again
            memset(seen, 0, sizeof seen);
            round = 1;
        }
        size_t count = static_cast<size_t>(end - from);
        for (size_t j = 0; j < count; ++j) {
            last[from[j]] = static_cast<uint32_t>(j);
            seen[from[j]] = round;
        }
        // The values, latest use first: each where it was used last.
        uint8_t front[257];
        unsigned used = 0;
        for (size_t j = count; j-- > 0;) {
            uint8_t v = from[j];
            front[used] = v;
            used += last[v] == j;
        }
        // The places up to the farthest of them; the values there that were
        // not used close up behind the front, keeping their order.
        unsigned found = 0, reach = 0;
        while (found < used) found += seen[order[reach++]] == round;
        unsigned to = reach - 1;
        for (unsigned i = reach; i-- > 0;) {
            uint8_t v = order[i];
            order[to] = v;
            to -= seen[v] != round;  // a used value's place is taken by the next one
        }
        memcpy(order, front, used);
    }

    /// The value at index i, moved to the front (the list taken in up to now).
    uint8_t take(unsigned i) {
        uint8_t v = order[i];
        memmove(order + 1, order, i);
        order[0] = v;
        return v;
    }
};
