// -lh1-: adaptive Huffman coding over a 4 KiB window.
//
// The stream holds no tables: encoder and decoder start from the same tree of
// 314 symbols (256 literals, copy lengths 3 to 60) and both update it after
// every symbol, so the decoder must follow the encoder's order of swaps and
// rebuilds exactly. A copy's position (0 to 4095) follows its length: the
// upper 6 bits in a fixed prefix code, the lower 6 bits as they are.
//
// Any bits decode to some symbol (every path through the tree ends in a leaf),
// so the faults are the data ending early and a copy past the original size.
#include <string.h>

#include <new>

#include "archive/lzh_stream.h"

namespace {

constexpr int SYMBOLS = 314;
constexpr int NODES = 2 * SYMBOLS - 1;  // slots 0 to 626, sorted by weight; the root is the last
constexpr int ROOT = NODES - 1;
constexpr uint16_t REBUILD_AT = 0x8000;  // the root's weight at which all weights are halved
constexpr int MIN_MATCH = 3;
constexpr size_t WINDOW = 4096;         // how far back a copy reaches
constexpr size_t RING = 1 << 15;        // the output gathers here and leaves it whenever it is full
constexpr long INPUT = 1 << 14;

// The prefix code of a position's upper 6 bits, indexed by the next 8 bits of
// the stream: canonical, with 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24
// of 7 and 16 of 8, taking the values 0 to 63 in order.
struct UpperCode {
    uint8_t value[256], length[256];
    UpperCode() {
        static const int count[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
        unsigned code = 0, v = 0;
        for (int len = 3; len <= 8; ++len, code <<= 1)
            for (int k = 0; k < count[len]; ++k, ++code, ++v)
                for (unsigned i = code << (8 - len); i < (code + 1) << (8 - len); ++i) {
                    value[i] = static_cast<uint8_t>(v);
                    length[i] = static_cast<uint8_t>(len);
                }
    }
};
const UpperCode upper_code;

}  // namespace

struct Lh1State {
    uint16_t weight[NODES + 1];  // weight[NODES] stands above the root and above any weight
    int16_t content[NODES];      // an inner node: its first child's slot (the second is next); a leaf: ~symbol
    int16_t parent[NODES];       // the slot of the node whose child this slot holds
    int16_t slot_of[SYMBOLS];    // where each symbol's leaf is
    uint8_t ring[RING];
    uint8_t input[INPUT];
};

Lh1State *lh1_state_new() { return new (std::nothrow) Lh1State(); }
void lh1_state_free(Lh1State *s) { delete s; }

namespace {

// Records where the node now in slot lives: as its children's parent, or as its symbol's leaf.
inline void attach(Lh1State &s, int slot, int c) {
    if (c >= 0) s.parent[c] = s.parent[c + 1] = static_cast<int16_t>(slot);
    else s.slot_of[~c] = static_cast<int16_t>(slot);
}

void start_tree(Lh1State &s) {
    for (int i = 0; i < SYMBOLS; ++i) {
        s.weight[i] = 1;
        s.content[i] = static_cast<int16_t>(~i);
    }
    for (int k = 0; k < SYMBOLS - 1; ++k) {
        s.weight[SYMBOLS + k] = static_cast<uint16_t>(s.weight[2 * k] + s.weight[2 * k + 1]);
        s.content[SYMBOLS + k] = static_cast<int16_t>(2 * k);
    }
    s.weight[NODES] = 0xFFFF;
    for (int i = 0; i < NODES; ++i) attach(s, i, s.content[i]);
}

// Halves every leaf's weight (rounding up) and builds the tree anew from the
// leaves in their slot order, pairing the two lowest slots not yet paired and
// placing each new node above every node of no greater weight.
void rebuild(Lh1State &s) {
    int j = 0;
    for (int i = 0; i < NODES; ++i)
        if (s.content[i] < 0) {
            s.weight[j] = static_cast<uint16_t>((s.weight[i] + 1) / 2);
            s.content[j] = s.content[i];
            ++j;
        }
    for (int i = 0; j < NODES; i += 2, ++j) {
        unsigned f = s.weight[i] + s.weight[i + 1];
        int k = j;
        while (s.weight[k - 1] > f) --k;  // stops above slot i + 1, whose weight is at most f
        memmove(&s.weight[k + 1], &s.weight[k], static_cast<size_t>(j - k) * sizeof s.weight[0]);
        memmove(&s.content[k + 1], &s.content[k], static_cast<size_t>(j - k) * sizeof s.content[0]);
        s.weight[k] = static_cast<uint16_t>(f);
        s.content[k] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < NODES; ++i) attach(s, i, s.content[i]);
}

// Counts one more of symbol: every node from its leaf to the root gains 1,
// and a node that now outweighs the slot above it trades places with the
// highest slot still lighter than it, which keeps the slots sorted.
void update(Lh1State &s, int symbol) {
    if (s.weight[ROOT] == REBUILD_AT) rebuild(s);
    int slot = s.slot_of[symbol];
    for (;;) {
        uint16_t w = ++s.weight[slot];
        if (w > s.weight[slot + 1]) {
            int l = slot + 1;
            while (w > s.weight[l + 1]) ++l;
            s.weight[slot] = s.weight[l];
            s.weight[l] = w;
            int16_t moved = s.content[slot];
            s.content[slot] = s.content[l];
            s.content[l] = moved;
            attach(s, slot, s.content[slot]);
            attach(s, l, moved);
            slot = l;
        }
        if (slot == ROOT) return;
        slot = s.parent[slot];
    }
}

}  // namespace

void decode_lh1(Lh1State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    start_tree(s);
    memset(s.ring + RING - WINDOW, ' ', WINDOW);  // what a copy from before the first byte reads
    BitInput b(in, s.input, INPUT);
    size_t pos = 0;     // in the ring
    uint64_t done = 0;  // bytes decoded
    while (done < original_size) {
        if (b.count < 32) b.fill();
        // The tree walk: a bit a step from the root down to a leaf.
        int slot, c = s.content[ROOT];
        do {
            if (b.count == 0) b.fill();
            slot = c + static_cast<int>(b.bits >> 63);
            b.skip(1);
            c = s.content[slot];
        } while (c >= 0);
        int symbol = ~c;
        update(s, symbol);
        if (symbol < 256) {
            if (b.overrun()) break;
            s.ring[pos] = static_cast<uint8_t>(symbol);
            ++done;
            if (++pos == RING) {
                emit(r, out, s.ring, RING);
                pos = 0;
            }
            continue;
        }
        if (b.count < 14) b.fill();
        unsigned next8 = static_cast<unsigned>(b.bits >> 56);
        b.skip(upper_code.length[next8]);
        size_t distance = (static_cast<size_t>(upper_code.value[next8]) << 6 | static_cast<size_t>(b.bits >> 58)) + 1;
        b.skip(6);
        if (b.overrun()) break;
        size_t length = static_cast<size_t>(symbol - 256 + MIN_MATCH);
        if (length > original_size - done) {
            emit(r, out, s.ring, pos);
            return fail(r, DATA_MALFORMED, "match runs past the original size");
        }
        done += length;
        if (pos >= distance && pos + length <= RING) {  // the common case: no wrap on either side
            uint8_t *to = s.ring + pos, *from = to - distance;
            for (size_t k = 0; k < length; ++k) to[k] = from[k];  // a byte at a time: the source may overlap
            pos += length;
            if (pos == RING) {
                emit(r, out, s.ring, RING);
                pos = 0;
            }
        } else {
            for (size_t k = 0; k < length; ++k) {
                s.ring[pos] = s.ring[(pos - distance) & (RING - 1)];
                if (++pos == RING) {
                    emit(r, out, s.ring, RING);
                    pos = 0;
                }
            }
        }
    }
    emit(r, out, s.ring, pos);
    if (done < original_size)
        return fail(r, DATA_SHORT, "%s", b.read_error ? unreadable_text : "compressed data ends early");
    r.used = b.used();
    r.check = DATA_OK;
}
