// The adaptive Huffman tree of LHarc's -lh1- and -lh2-.
//
// No tables are sent: encoder and decoder keep the same tree and count each
// symbol in it after it is read, so the decoder must follow the encoder's
// order of trades, rebuilds and growth exactly. The tree is a list of nodes
// by weight, heaviest first; a node's place in the list is its rank, the
// root's 0. An inner node's children stand at two adjacent ranks c (bit 1)
// and c + 1 (bit 0). A symbol counts: every node from its leaf to the root
// gains 1, each first trading places with the first node of its run of equal
// weights (never the root, which outweighs every other node), which keeps
// the list sorted.
//
// The work is serial: each symbol's walk needs the tree its count left. Two
// things make it shorter (-lh1-, 20 MB of text: 241 to 180 ms, 1.34 times;
// 5 MB of binaries 73 to 64 ms, 1.14 times):
// - The walk's first WALK_BITS steps are one look-up in a table of the top
//   of the tree, made again whole only when the tree is rebuilt or grows;
//   where an inner node trades places, only the table's steps below the two
//   places are filled again (most trades are deep, or of leaves, and touch
//   none). 90 % of the symbols of text end in it.
// - The walk keeps the ranks it goes through, and the count goes back up
//   them without looking up a parent (a chain of loads, each waiting for the
//   one before) until a node trades places; the loop along the path ends on
//   a count, which no load holds up.
// tree_set_plain takes the walk a bit a step and the count through the
// parents, as the format defines them: the tests hold the two to each other.
#pragma once

#include <stdint.h>
#include <string.h>

#include "archive/lzh_stream.h"

struct AdaptiveTree {
    static constexpr int MAX_SYMBOLS = 314;  // -lh1-'s; -lh2-'s trees have 286 and 128
    static constexpr int MAX_RANKS = 2 * MAX_SYMBOLS - 1;
    /// Text takes 4.7 bits a symbol in -lh1-, binaries 6.2. With the table
    /// filled again in part (below the places that trade), 8 bits against 7:
    /// -lh2- 3 % faster on 8 MB of text and of binary; 9 bits 7 to 10 % slower
    /// (a bigger table to fill again, out of the first level of cache).
    static constexpr int WALK_BITS = 8;

    /// A node at its rank: its weight, its content (an inner node's first
    /// child's rank, or ~symbol for a leaf) and the rank of the node whose
    /// child stands here (a property of the place), side by side: the count
    /// reads all three of one rank, then goes up.
    struct Node {
        uint16_t weight;
        int16_t child;
        int16_t parent;
        int16_t unused;  // 8 bytes: a rank's node is one scaled index away
    };
    /// The next WALK_BITS bits lead from the root to the rank that many steps
    /// down, or to the leaf they reach first, through the inner ranks of `path`.
    struct WalkStep {
        int16_t rank;
        uint8_t steps;
        int16_t path[WALK_BITS];
    };

    Node node[MAX_RANKS];
    int16_t rank_of[MAX_SYMBOLS];  // where each symbol's leaf stands
    int ranks;                     // 2 leaves - 1
    bool counts_root;              // else the root counts nothing (it is UNCOUNTED once it is no leaf)
    bool plain;                    // a bit a step, and the count through the parents
    // The table is made again after a rebuild or growth; an inner node that
    // trades places has it filled again below the two places.
    bool walk_valid;
    WalkStep walk[1 << WALK_BITS];
    uint8_t place_depth[MAX_RANKS];   // where the table reached each place when it was filled
    uint16_t place_prefix[MAX_RANKS];
};

/// The root's weight of a tree whose root counts nothing: above every other weight.
constexpr uint16_t UNCOUNTED = 0xFFFF;

/// The tree of `symbols` leaves of weight 1 at the start: the leaf of symbol
/// s at rank 2 symbols - 2 - s, inner node j over ranks 2j + 1 and 2j + 2.
void tree_start(AdaptiveTree &t, int symbols, bool plain);

/// The tree of symbol 0 alone, as the root, of weight 1, which it keeps while
/// it is the root: its root counts nothing once it has grown (tree_grow).
void tree_start_single(AdaptiveTree &t, bool plain);

/// Halves every leaf's weight (rounding up) and builds the tree anew: from
/// the last rank towards the root, the lightest leaves first, each new inner
/// node over the lightest pair not yet paired, placed above every leaf of no
/// greater weight. Returns the sum of the leaves' weights.
unsigned tree_rebuild(AdaptiveTree &t);

/// Gives the tree the leaf of symbol k: the lightest leaf, at the last rank,
/// moves one rank down under a new inner node of its weight, and the new
/// leaf, of weight 0, stands behind it.
void tree_grow(AdaptiveTree &t, int k);

/// Counts one more of the symbol whose leaf stands at rank, looking up each parent.
void tree_count(AdaptiveTree &t, int rank);

void tree_make_walk(AdaptiveTree &t);

/// The leaf that the next bits lead to from the root; the inner ranks the
/// walk went through go to path[0] (the root) to path[*depth - 1]. The buffer
/// holds WALK_BITS bits or more; the walk fills it again where it takes them all.
inline int tree_read(AdaptiveTree &t, BitInput &b, int16_t *path, int *depth) {
    int rank = 0, d = 0, taken = 0;
    uint64_t bits = b.bits;
    if (!t.plain) {
        if (!t.walk_valid) tree_make_walk(t);
        const AdaptiveTree::WalkStep &step = t.walk[bits >> (64 - AdaptiveTree::WALK_BITS)];
        rank = step.rank;
        d = taken = step.steps;
        memcpy(path, step.path, sizeof step.path);
        bits <<= taken;
    }
    for (int c; (c = t.node[rank].child) >= 0; ++taken) {
        if (taken == b.count) {
            b.skip(taken);
            b.fill();
            bits = b.bits;
            taken = 0;
        }
        path[d++] = static_cast<int16_t>(rank);
        rank = c + 1 - static_cast<int>(bits >> 63);
        bits <<= 1;
    }
    b.skip(taken);
    *depth = d;
    return rank;
}

/// tree_count along the ranks that tree_read went through to the leaf at
/// rank: as long as no node trades places, the next node up is the one the
/// walk came from, so the weights can be counted without waiting for each
/// parent to be looked up. A trade sends the rest of the way up elsewhere,
/// the parents then tell it.
inline void tree_count_along(AdaptiveTree &t, int rank, const int16_t *path, int depth) {
    if (t.plain) return tree_count(t, rank);
    for (int i = depth; i > 0; --i) {
        uint16_t w = t.node[rank].weight;
        if (t.node[rank - 1].weight == w) return tree_count(t, rank);
        t.node[rank].weight = static_cast<uint16_t>(w + 1);
        rank = path[i - 1];
    }
    if (t.counts_root) ++t.node[0].weight;
}

/// The symbol of the leaf at rank.
inline int tree_symbol(const AdaptiveTree &t, int rank) { return ~t.node[rank].child; }
