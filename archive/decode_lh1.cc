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
//
// The work is serial: each symbol's walk needs the tree its update left.
// Two things make it shorter (20 MB of text: 241 to 180 ms, 1.34 times; 5 MB
// of binaries 73 to 64 ms, 1.14 times):
// - The walk's first WALK_BITS steps are one look-up in a table of the top
//   of the tree, made again only when an inner node on its paths changes
//   (once in about 200 symbols); 90 % of the symbols of text end in it.
// - The walk keeps the slots it goes through, and the update counts them
//   from the leaf up without looking up a parent (a chain of loads, each
//   waiting for the one before) until a node trades places; the loop along
//   the path ends on a count, which no load holds up.
// decoder_set_plain takes the walk a bit a step and the update through the
// parents, as the format defines them: the tests hold the two to each other.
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

// A slot of the tree: its weight, its node (an inner node's first child's
// slot, the second is next; a leaf: ~symbol) and the slot of its parent,
// side by side: the update reads all three of one slot, then goes up.
struct Node {
    uint16_t weight;
    int16_t child;
    int16_t parent;
};

// The walk's table: the next WALK_BITS bits lead from the root to the slot
// that many steps down, or to the leaf they reach first, through the inner
// slots of `path`. Text takes 4.7 bits a symbol, binaries 6.2; 5 bits took
// 9 % longer on text, 7 bits 12 % longer (the table made again four times as often).
constexpr int WALK_BITS = 6;
constexpr int MAX_PATH = 32;  // a Huffman tree whose root weighs 2^16 is at most 22 deep
struct WalkStep {
    int16_t slot;
    uint8_t bits;  // the steps, each a bit
    int16_t path[WALK_BITS];
};

}  // namespace

struct Lh1State {
    Node node[NODES + 1];  // node[NODES].weight stands above the root and above any weight
    int16_t slot_of[SYMBOLS];  // where each symbol's leaf is
    // The table holds while no inner node on its paths changes: an update
    // that moves one (in_walk) or a rebuild puts it out of date.
    WalkStep walk[1 << WALK_BITS];
    uint8_t in_walk[NODES];
    bool walk_valid;
    bool plain;  // a bit a step, as the format defines the walk
    uint8_t ring[RING + 64];  // and what a copy of whole words writes beyond
    uint8_t input[INPUT];
};

Lh1State *lh1_state_new() { return new (std::nothrow) Lh1State(); }
void lh1_state_free(Lh1State *s) { delete s; }
void lh1_set_plain(Lh1State &s, bool plain) { s.plain = plain; }

namespace {

// Records where the node now in slot lives: as its children's parent, or as its symbol's leaf.
inline void attach(Lh1State &s, int slot) {
    int c = s.node[slot].child;
    if (c >= 0) s.node[c].parent = s.node[c + 1].parent = static_cast<int16_t>(slot);
    else s.slot_of[~c] = static_cast<int16_t>(slot);
}

void start_tree(Lh1State &s) {
    for (int i = 0; i < SYMBOLS; ++i) s.node[i] = {1, static_cast<int16_t>(~i), 0};
    for (int k = 0; k < SYMBOLS - 1; ++k)
        s.node[SYMBOLS + k] = {static_cast<uint16_t>(s.node[2 * k].weight + s.node[2 * k + 1].weight),
                               static_cast<int16_t>(2 * k), 0};
    s.node[NODES].weight = 0xFFFF;
    for (int i = 0; i < NODES; ++i) attach(s, i);
    s.walk_valid = false;
}

// Halves every leaf's weight (rounding up) and builds the tree anew from the
// leaves in their slot order, pairing the two lowest slots not yet paired and
// placing each new node above every node of no greater weight.
void rebuild(Lh1State &s) {
    int j = 0;
    for (int i = 0; i < NODES; ++i)
        if (s.node[i].child < 0) {
            s.node[j].weight = static_cast<uint16_t>((s.node[i].weight + 1) / 2);
            s.node[j].child = s.node[i].child;
            ++j;
        }
    for (int i = 0; j < NODES; i += 2, ++j) {
        unsigned f = s.node[i].weight + s.node[i + 1].weight;
        int k = j;
        while (s.node[k - 1].weight > f) --k;  // stops above slot i + 1, whose weight is at most f
        memmove(&s.node[k + 1], &s.node[k], static_cast<size_t>(j - k) * sizeof s.node[0]);
        s.node[k].weight = static_cast<uint16_t>(f);
        s.node[k].child = static_cast<int16_t>(i);
    }
    for (int i = 0; i < NODES; ++i) attach(s, i);
    s.walk_valid = false;
}

// Counts one more of a symbol: every node from its leaf to the root gains 1,
// and a node that now outweighs the slot above it trades places with the
// highest slot still lighter than it, which keeps the slots sorted. slot: its
// leaf; path: the `depth` slots the walk went through to it, from the root.
// Up to the first trade the nodes to count are those: no node's parent is
// looked up until then (a chain of loads, each waiting for the one before,
// about half of the time -lh1- took).
void update(Lh1State &s, int slot, const int16_t *path, int depth) {
    if (s.node[ROOT].weight == REBUILD_AT) {
        int symbol = ~s.node[slot].child;
        rebuild(s);
        slot = s.slot_of[symbol];
        depth = -1;  // the path is gone: parents from here on
    }
    // Along the path: its end is a count, known before the first step (the
    // branch that ends the loop waits on no load, and is put right soon).
    uint16_t w;
    for (int i = depth; i >= 0; --i) {
        w = ++s.node[slot].weight;
        if (w > s.node[slot + 1].weight) goto trade;
        if (i == 0) return;  // the root
        slot = path[i - 1];
    }
    // Up through the parents.
    for (;;) {
        w = ++s.node[slot].weight;
        if (w > s.node[slot + 1].weight) goto trade;
        if (slot == ROOT) return;
        slot = s.node[slot].parent;
        continue;
    trade:
        int l = slot + 1;
        while (w > s.node[l + 1].weight) ++l;
        s.node[slot].weight = s.node[l].weight;
        s.node[l].weight = w;
        int16_t moved = s.node[slot].child;
        s.node[slot].child = s.node[l].child;
        s.node[l].child = moved;
        attach(s, slot);
        attach(s, l);
        if (s.in_walk[slot] | s.in_walk[l]) s.walk_valid = false;
        slot = l;
        if (slot == ROOT) return;
        slot = s.node[slot].parent;  // the node has moved: the path is no longer its
    }
}

// The table of the walk's first WALK_BITS steps below slot, at `depth`
// steps from the root along the bits `prefix`.
void fill_walk(Lh1State &s, int slot, unsigned depth, unsigned prefix, int16_t *path) {
    int c = s.node[slot].child;
    if (c < 0 || depth == WALK_BITS) {
        WalkStep *to = s.walk + (prefix << (WALK_BITS - depth));
        for (unsigned i = 0; i < 1u << (WALK_BITS - depth); ++i) {
            to[i].slot = static_cast<int16_t>(slot);
            to[i].bits = static_cast<uint8_t>(depth);
            memcpy(to[i].path, path, sizeof to[i].path);
        }
        return;
    }
    s.in_walk[slot] = 1;
    path[depth] = static_cast<int16_t>(slot);
    fill_walk(s, c, depth + 1, prefix << 1, path);
    fill_walk(s, c + 1, depth + 1, prefix << 1 | 1, path);
}

void make_walk(Lh1State &s) {
    memset(s.in_walk, 0, sizeof s.in_walk);
    int16_t path[WALK_BITS] = {0};
    fill_walk(s, ROOT, 0, 0, path);
    s.walk_valid = true;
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
        // The tree walk from the root down to a leaf: the first steps through
        // the table, then a bit a step; the slots it goes through are kept
        // for the update, which then looks up no parent until a node trades
        // places (a chain of loads, each waiting for the one before, about
        // half of the time the plain walk takes). The plain walk keeps none.
        int16_t path[MAX_PATH];
        int slot = ROOT, depth = 0;
        if (!s.plain) {
            if (!s.walk_valid) make_walk(s);
            const WalkStep &step = s.walk[b.bits >> (64 - WALK_BITS)];
            slot = step.slot;
            depth = step.bits;
            memcpy(path, step.path, sizeof step.path);
            b.skip(step.bits);
        }
        for (int c; (c = s.node[slot].child) >= 0;) {
            if (b.count == 0) b.fill();
            if (depth < MAX_PATH) path[depth++] = static_cast<int16_t>(slot);
            slot = c + static_cast<int>(b.bits >> 63);
            b.skip(1);
        }
        int symbol = ~s.node[slot].child;
        update(s, slot, path, s.plain || depth >= MAX_PATH ? -1 : depth);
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
            if (distance >= 16) {
                // 64 bytes whatever the length (at most 60): no loop, and no
                // branch that ends it to miss. The bytes beyond are made again later.
                for (int k = 0; k < 64; k += 16) {
                    uint8_t word[16];
                    memcpy(word, from + k, 16);
                    memcpy(to + k, word, 16);
                }
            } else {
                for (size_t k = 0; k < length; ++k) to[k] = from[k];  // a byte at a time: the source overlaps
            }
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
