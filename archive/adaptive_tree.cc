// The adaptive Huffman tree's rare steps: its start, rebuild and growth, the
// count through the parents, and the walk's table.
#include "archive/adaptive_tree.h"

namespace {

// Records where the node now at rank lives: as its children's parent, or as its symbol's leaf.
inline void attach(AdaptiveTree &t, int rank) {
    int c = t.node[rank].child;
    if (c >= 0) t.node[c].parent = t.node[c + 1].parent = static_cast<int16_t>(rank);
    else t.rank_of[~c] = static_cast<int16_t>(rank);
}

// The table of the walk's first WALK_BITS steps below rank, at `depth`
// steps from the root along the bits `prefix`; path: the ranks above it.
void fill_walk(AdaptiveTree &t, int rank, unsigned depth, unsigned prefix, int16_t *path) {
    const unsigned bits = AdaptiveTree::WALK_BITS;
    int c = t.node[rank].child;
    if (depth < bits) {
        t.place_depth[rank] = static_cast<uint8_t>(depth);
        t.place_prefix[rank] = static_cast<uint16_t>(prefix);
    }
    if (c < 0 || depth == bits) {
        AdaptiveTree::WalkStep *to = t.walk + (prefix << (bits - depth));
        for (unsigned i = 0; i < 1u << (bits - depth); ++i) {
            to[i].rank = static_cast<int16_t>(rank);
            to[i].steps = static_cast<uint8_t>(depth);
            memcpy(to[i].path, path, sizeof to[i].path);
        }
        return;
    }
    path[depth] = static_cast<int16_t>(rank);
    fill_walk(t, c, depth + 1, prefix << 1 | 1, path);
    fill_walk(t, c + 1, depth + 1, prefix << 1, path);
}

// The table's steps again below the place `rank`, whose node has changed,
// where the table reaches it before its last step. Where the table reached
// a place when it was filled is kept; it still does where the table's step
// there still names it (else the place has moved below its last step).
void refill_walk(AdaptiveTree &t, int rank) {
    const unsigned bits = AdaptiveTree::WALK_BITS;
    unsigned depth = t.place_depth[rank];
    if (depth >= bits) return;
    const AdaptiveTree::WalkStep &step = t.walk[t.place_prefix[rank] << (bits - depth)];
    if (!(depth == step.steps ? step.rank == rank : depth < step.steps && step.path[depth] == rank)) return;
    int16_t path[bits];
    memcpy(path, step.path, sizeof path);
    fill_walk(t, rank, depth, t.place_prefix[rank], path);
}

}  // namespace

void tree_start(AdaptiveTree &t, int symbols, bool plain) {
    t.counts_root = true;
    t.plain = plain;
    t.ranks = 2 * symbols - 1;
    for (int s = 0; s < symbols; ++s) t.node[t.ranks - 1 - s] = {1, static_cast<int16_t>(~s), 0, 0};
    for (int j = symbols - 2; j >= 0; --j)
        t.node[j] = {static_cast<uint16_t>(t.node[2 * j + 1].weight + t.node[2 * j + 2].weight),
                     static_cast<int16_t>(2 * j + 1), 0, 0};
    for (int r = 0; r < t.ranks; ++r) attach(t, r);
    t.walk_valid = false;
}

void tree_start_single(AdaptiveTree &t, bool plain) {
    t.counts_root = false;
    t.plain = plain;
    t.ranks = 1;
    t.node[0] = {1, ~0, 0, 0};
    t.rank_of[0] = 0;
    t.walk_valid = false;
}

unsigned tree_rebuild(AdaptiveTree &t) {
    int16_t leaves[AdaptiveTree::MAX_SYMBOLS];  // ~symbol, heaviest first
    uint16_t weights[AdaptiveTree::MAX_SYMBOLS];
    int n = 0;
    unsigned sum = 0;
    for (int r = 0; r < t.ranks; ++r)
        if (t.node[r].child < 0) {
            leaves[n] = t.node[r].child;
            weights[n] = static_cast<uint16_t>((t.node[r].weight + 1) / 2);
            sum += weights[n++];
        }
    int free_rank = t.ranks - 1, next = n - 1;  // the next rank to fill, the lightest leaf left
    for (int pair = t.ranks - 2; free_rank >= 0; pair -= 2) {
        for (; next >= 0 && (free_rank >= pair || weights[next] <= t.node[pair].weight + t.node[pair + 1].weight);
             --next) {
            t.node[free_rank].child = leaves[next];
            t.node[free_rank--].weight = weights[next];
        }
        if (free_rank < 0) break;  // (not when the tree was whole)
        t.node[free_rank].child = static_cast<int16_t>(pair);
        t.node[free_rank].weight = static_cast<uint16_t>(t.node[pair].weight + t.node[pair + 1].weight);
        --free_rank;
    }
    if (!t.counts_root) t.node[0].weight = UNCOUNTED;
    for (int r = 0; r < t.ranks; ++r) attach(t, r);
    t.walk_valid = false;
    return sum;
}

void tree_grow(AdaptiveTree &t, int k) {
    int m = t.ranks - 1;
    t.node[m + 1].child = t.node[m].child;
    t.node[m + 1].weight = t.node[m].weight;
    t.node[m + 2].child = static_cast<int16_t>(~k);
    t.node[m + 2].weight = 0;
    t.node[m].child = static_cast<int16_t>(m + 1);
    if (m == 0) t.node[0].weight = UNCOUNTED;
    t.ranks += 2;
    attach(t, m);
    attach(t, m + 1);
    attach(t, m + 2);
    t.walk_valid = false;
}

void tree_count(AdaptiveTree &t, int rank) {
    while (rank != 0) {
        uint16_t w = t.node[rank].weight;
        if (t.node[rank - 1].weight == w) {  // the run goes on above: trade places with its first node
            int first = rank - 1;
            while (t.node[first - 1].weight == w) --first;
            int16_t moved = t.node[rank].child;
            t.node[rank].child = t.node[first].child;
            t.node[first].child = moved;
            attach(t, rank);
            attach(t, first);
            // Leaves that trade places leave the table's paths as they are.
            if (t.walk_valid && (t.node[rank].child >= 0 || t.node[first].child >= 0)) {
                refill_walk(t, first);
                refill_walk(t, rank);
            }
            rank = first;
        }
        t.node[rank].weight = static_cast<uint16_t>(w + 1);
        rank = t.node[rank].parent;
    }
    if (t.counts_root) ++t.node[0].weight;
}

void tree_make_walk(AdaptiveTree &t) {
    memset(t.place_depth, 0xFF, sizeof t.place_depth);
    int16_t path[AdaptiveTree::WALK_BITS] = {0};
    fill_walk(t, 0, 0, 0, path);
    t.walk_valid = true;
}
