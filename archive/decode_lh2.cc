// -lh2-: LHarc's experimental adaptive Huffman method, over an 8 KiB window.
//
// No tables are sent: encoder and decoder keep the same two trees and update
// them after every symbol, so the decoder must follow the encoder's order of
// swaps, rebuilds and growth exactly. Tree C codes 286 symbols: 256 literals,
// copies of 3 to 31 bytes, and 285, a copy of 32 plus the next 8 bits. Tree P
// codes the upper bits of a copy's position (the lower 6 bits follow as they
// are); it starts with symbol 0 alone and gains symbol k at the first copy
// once more than 64 k bytes are out, so that a position never reaches much
// beyond the bytes made.
//
// Both trees are lists of nodes by weight, heaviest first; a node's place in
// the list is its rank, the root's 0. An inner node's children stand at two
// adjacent ranks c (bit 1) and c + 1 (bit 0). After each symbol every node
// from its leaf to the root gains 1, each first trading places with the
// first node of its run of equal weights, which keeps the list sorted. C's
// root counts its weight, and all weights are halved when it reaches 0x8000;
// P's root counts none, and P is halved after 0x8000 updates.
//
// Any bits decode to some symbol, so the faults are the data ending early and
// a copy past the original size.
#include <new>

#include "archive/lzh_stream.h"

namespace {

constexpr int C_SYMBOLS = 286;
constexpr int ESCAPE = 285;  // a copy whose length is 32 plus the next 8 bits
constexpr int P_SYMBOLS = 128;
constexpr int MAX_RANKS = 2 * C_SYMBOLS - 1;
constexpr uint16_t REBUILD_AT = 0x8000;
constexpr uint16_t UNCOUNTED = 0xFFFF;  // P's root: heavier than any node, never counted
constexpr size_t WINDOW = 8192;
constexpr long INPUT = 1 << 14;

// One tree. weight[rank], never rising with the rank; content[rank]: an
// inner node's first child's rank, or ~symbol for a leaf; parent[rank]: the
// rank of the node whose child stands there (a property of the place).
struct Tree {
    bool counts_root;  // C's root counts its weight, P's root none (it is UNCOUNTED once it is no leaf)
    int ranks;         // 2 leaves - 1
    uint16_t weight[MAX_RANKS];
    int16_t content[MAX_RANKS];
    int16_t parent[MAX_RANKS];
    int16_t rank_of[C_SYMBOLS];
};

}  // namespace

struct Lh2State {
    Tree c, p;
    uint8_t ring[WindowOutput::ring_size];
    uint8_t input[INPUT];
};

Lh2State *lh2_state_new() { return new (std::nothrow) Lh2State; }
void lh2_state_free(Lh2State *s) { delete s; }

namespace {

// Records where the node now at rank lives: as its children's parent, or as its symbol's leaf.
inline void attach(Tree &t, int rank) {
    int c = t.content[rank];
    if (c >= 0) t.parent[c] = t.parent[c + 1] = static_cast<int16_t>(rank);
    else t.rank_of[~c] = static_cast<int16_t>(rank);
}

// C at the start: the leaf of symbol s at rank 570 - s, of weight 1; inner
// node j (284 down to 0) over ranks 2j + 1 and 2j + 2.
void start_c(Tree &t) {
    t.counts_root = true;
    t.ranks = MAX_RANKS;
    for (int s = 0; s < C_SYMBOLS; ++s) {
        t.weight[MAX_RANKS - 1 - s] = 1;
        t.content[MAX_RANKS - 1 - s] = static_cast<int16_t>(~s);
    }
    for (int j = C_SYMBOLS - 2; j >= 0; --j) {
        t.content[j] = static_cast<int16_t>(2 * j + 1);
        t.weight[j] = static_cast<uint16_t>(t.weight[2 * j + 1] + t.weight[2 * j + 2]);
    }
    for (int r = 0; r < t.ranks; ++r) attach(t, r);
}

// P at the start: the leaf of symbol 0 alone, as the root, of weight 1 (which
// it keeps while it is the root: it moves on with it when P first grows).
void start_p(Tree &t) {
    t.counts_root = false;
    t.ranks = 1;
    t.weight[0] = 1;
    t.content[0] = ~0;
    t.rank_of[0] = 0;
}

// Halves every leaf's weight (rounding up) and builds the tree anew: from
// the last rank towards the root, the lightest leaves first, each new inner
// node over the lightest pair not yet paired, placed above every leaf of no
// greater weight. Returns the sum of the leaves' weights.
unsigned rebuild(Tree &t) {
    int16_t leaves[C_SYMBOLS];  // ~symbol, heaviest first
    uint16_t weights[C_SYMBOLS];
    int n = 0;
    unsigned sum = 0;
    for (int r = 0; r < t.ranks; ++r)
        if (t.content[r] < 0) {
            leaves[n] = t.content[r];
            weights[n] = static_cast<uint16_t>((t.weight[r] + 1) / 2);
            sum += weights[n++];
        }
    int free_rank = t.ranks - 1, next = n - 1;  // the next rank to fill, the lightest leaf left
    for (int pair = t.ranks - 2; free_rank >= 0; pair -= 2) {
        for (; next >= 0 && (free_rank >= pair || weights[next] <= t.weight[pair] + t.weight[pair + 1]); --next) {
            t.content[free_rank] = leaves[next];
            t.weight[free_rank--] = weights[next];
        }
        if (free_rank < 0) break;  // (not when the tree was whole)
        t.content[free_rank] = static_cast<int16_t>(pair);
        t.weight[free_rank--] = static_cast<uint16_t>(t.weight[pair] + t.weight[pair + 1]);
    }
    if (!t.counts_root) t.weight[0] = UNCOUNTED;
    for (int r = 0; r < t.ranks; ++r) attach(t, r);
    return sum;
}

// Counts one more of the symbol whose leaf stands at rank: every node from
// there to the root gains 1, each first trading places with the first node
// of its run of equal weights (the root stays where it is, and is heavier
// than every other node, so the run never reaches it). The root of P counts
// nothing.
void update(Tree &t, int rank) {
    while (rank != 0) {
        uint16_t w = t.weight[rank];
        if (t.weight[rank - 1] == w) {  // the run goes on above: trade places with its first node
            int first = rank - 1;
            while (t.weight[first - 1] == w) --first;
            int16_t moved = t.content[rank];
            t.content[rank] = t.content[first];
            t.content[first] = moved;
            attach(t, rank);
            attach(t, first);
            rank = first;
        }
        t.weight[rank] = static_cast<uint16_t>(w + 1);
        rank = t.parent[rank];
    }
    if (t.counts_root) ++t.weight[0];
}

// The same, along the ranks from the root to the leaf that the symbol was
// read by (path[0] to path[depth]): as long as no node trades places, the
// next node up is the one the walk came from, so the weights can be counted
// without waiting for each parent to be looked up. A trade sends the rest of
// the way up elsewhere, the parents then tell it.
inline void update_along(Tree &t, const int16_t *path, int depth) {
    for (int i = depth; i > 0; --i) {
        int rank = path[i];
        uint16_t w = t.weight[rank];
        if (t.weight[rank - 1] == w) return update(t, rank);
        t.weight[rank] = static_cast<uint16_t>(w + 1);
    }
    if (t.counts_root) ++t.weight[0];
}

// Gives P the leaf of symbol k: the lightest leaf, at the last rank, moves one
// rank down under a new inner node of its weight, and the new leaf, of weight
// 0, stands behind it.
void grow(Tree &t, int k) {
    int m = t.ranks - 1;
    t.content[m + 1] = t.content[m];
    t.weight[m + 1] = t.weight[m];
    t.content[m + 2] = static_cast<int16_t>(~k);
    t.weight[m + 2] = 0;
    t.content[m] = static_cast<int16_t>(m + 1);
    if (m == 0) t.weight[0] = UNCOUNTED;
    t.ranks += 2;
    attach(t, m);
    attach(t, m + 1);
    attach(t, m + 2);
}

// The next symbol: a bit a step from the root down to a leaf, whose ranks go
// to path[0] to path[*depth]. The buffer holds 57 bits or more; a path longer
// than that (possible in P right after it grew) fills it again.
inline int read_symbol(const Tree &t, BitInput &b, int16_t *path, int *depth) {
    int rank = 0, c = t.content[0], taken = 0, d = 0;
    uint64_t bits = b.bits;
    path[0] = 0;
    while (c >= 0) {
        rank = c + 1 - static_cast<int>(bits >> 63);
        c = t.content[rank];
        path[++d] = static_cast<int16_t>(rank);
        bits <<= 1;
        if (++taken == 56) {
            b.skip(taken);
            b.fill();
            bits = b.bits;
            taken = 0;
        }
    }
    b.skip(taken);
    *depth = d;
    return ~c;
}

}  // namespace

void decode_lh2(Lh2State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    start_c(s.c);
    start_p(s.p);
    BitInput b(in, s.input, INPUT);
    WindowOutput w(s.ring, WINDOW, r, out);
    uint64_t done = 0;
    unsigned updates = 0;  // of P since the start or its last rebuild
    int grown = 1;         // P's symbols: 0 to grown - 1
    bool malformed = false;
    int16_t path[MAX_RANKS];
    int depth;
    while (done < original_size) {
        b.fill();
        int c = read_symbol(s.c, b, path, &depth);
        if (s.c.weight[0] == REBUILD_AT) {
            rebuild(s.c);
            update(s.c, s.c.rank_of[c]);
        } else {
            update_along(s.c, path, depth);
        }
        if (c < 256) {
            if (b.overrun()) break;  // a symbol made of padding is none of the entry's
            w.literal(static_cast<uint8_t>(c));
            ++done;
            continue;
        }
        size_t length = c < ESCAPE ? static_cast<size_t>(c - 253) : 32 + b.take(8);
        // P gains the symbols that the bytes made so far allow, each counted once.
        while (grown < P_SYMBOLS && done > 64u * static_cast<unsigned>(grown)) {
            grow(s.p, grown);
            if (updates == REBUILD_AT) updates = rebuild(s.p);
            update(s.p, s.p.rank_of[grown]);
            ++updates;
            ++grown;
        }
        b.fill();
        int p = read_symbol(s.p, b, path, &depth);
        if (updates == REBUILD_AT) {
            updates = rebuild(s.p);
            update(s.p, s.p.rank_of[p]);
        } else {
            update_along(s.p, path, depth);
        }
        ++updates;
        size_t distance = (static_cast<size_t>(p) << 6 | b.take(6)) + 1;
        if (b.overrun()) break;
        if (length > original_size - done) {
            fail(r, DATA_MALFORMED, "match runs past the original size");
            malformed = true;
            break;
        }
        w.copy(distance, length);
        done += length;
    }
    w.finish();
    if (malformed) return;
    if (done < original_size)
        return fail(r, DATA_SHORT, "%s", b.read_error ? unreadable_text : "compressed data ends early");
    r.used = b.used();
    r.check = DATA_OK;
}
