// -lh2-: LHarc's experimental adaptive Huffman method, over an 8 KiB window.
//
// No tables are sent: encoder and decoder keep the same two trees and count
// every symbol in them (archive/adaptive_tree.h). Tree C codes 286 symbols:
// 256 literals, copies of 3 to 31 bytes, and 285, a copy of 32 plus the next
// 8 bits. Tree P codes the upper bits of a copy's position (the lower 6 bits
// follow as they are); it starts with symbol 0 alone and gains symbol k at
// the first copy once more than 64 k bytes are out, so that a position never
// reaches much beyond the bytes made. C's root counts its weight, and all
// weights are halved when it reaches 0x8000; P's root counts none, and P is
// halved after 0x8000 updates.
//
// Any bits decode to some symbol, so the faults are the data ending early and
// a copy past the original size.
#include <new>

#include "archive/adaptive_tree.h"

namespace {

constexpr int C_SYMBOLS = 286;
constexpr int ESCAPE = 285;  // a copy whose length is 32 plus the next 8 bits
constexpr int P_SYMBOLS = 128;
constexpr uint16_t REBUILD_AT = 0x8000;
constexpr size_t WINDOW = 8192;
constexpr long INPUT = 1 << 14;

}  // namespace

struct Lh2State {
    AdaptiveTree c, p;
    bool plain;  // a bit a step, as the format defines the walk
    uint8_t ring[WindowOutput::ring_size + WindowOutput::slack];
    uint8_t input[INPUT];
};

Lh2State *lh2_state_new() { return new (std::nothrow) Lh2State(); }
void lh2_state_free(Lh2State *s) { delete s; }
void lh2_set_plain(Lh2State &s, bool plain) { s.plain = plain; }

void decode_lh2(Lh2State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    tree_start(s.c, C_SYMBOLS, s.plain);
    tree_start_single(s.p, s.plain);
    BitInput b(in, s.input, INPUT);
    WindowOutput w(s.ring, WINDOW, r, out);
    uint64_t done = 0;
    unsigned updates = 0;  // of P since the start or its last rebuild
    int grown = 1;         // P's symbols: 0 to grown - 1
    bool malformed = false;
    int16_t path[AdaptiveTree::MAX_RANKS];
    int depth;
    while (done < original_size) {
        b.fill();
        int leaf = tree_read(s.c, b, path, &depth);
        int c = tree_symbol(s.c, leaf);
        if (s.c.node[0].weight == REBUILD_AT) {
            tree_rebuild(s.c);
            tree_count(s.c, s.c.rank_of[c]);
        } else {
            tree_count_along(s.c, leaf, path, depth);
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
            tree_grow(s.p, grown);
            if (updates == REBUILD_AT) updates = tree_rebuild(s.p);
            tree_count(s.p, s.p.rank_of[grown]);
            ++updates;
            ++grown;
        }
        b.fill();
        leaf = tree_read(s.p, b, path, &depth);
        int p = tree_symbol(s.p, leaf);
        if (updates == REBUILD_AT) {
            updates = tree_rebuild(s.p);
            tree_count(s.p, s.p.rank_of[p]);
        } else {
            tree_count_along(s.p, leaf, path, depth);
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
