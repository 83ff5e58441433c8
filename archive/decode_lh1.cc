// -lh1-: adaptive Huffman coding over a 4 KiB window.
//
// The stream holds no tables: encoder and decoder start from the same tree of
// 314 symbols (256 literals, copy lengths 3 to 60) and both count every symbol
// in it (archive/adaptive_tree.h). A copy's position (0 to 4095) follows its
// length: the upper 6 bits in a fixed prefix code, the lower 6 bits as they are.
// The tree is rebuilt, every weight halved, when its root weighs 0x8000.
//
// Any bits decode to some symbol (every path through the tree ends in a leaf),
// so the faults are the data ending early and a copy past the original size.
#include <string.h>

#include <new>

#include "archive/adaptive_tree.h"

namespace {

constexpr int SYMBOLS = 314;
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
    AdaptiveTree tree;
    bool plain;  // a bit a step, as the format defines the walk
    uint8_t ring[RING + 64];  // and what a copy of whole words writes beyond
    uint8_t input[INPUT];
};

Lh1State *lh1_state_new() { return new (std::nothrow) Lh1State(); }
void lh1_state_free(Lh1State *s) { delete s; }
void lh1_set_plain(Lh1State &s, bool plain) { s.plain = plain; }

void decode_lh1(Lh1State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    tree_start(s.tree, SYMBOLS, s.plain);
    memset(s.ring + RING - WINDOW, ' ', WINDOW);  // what a copy from before the first byte reads
    BitInput b(in, s.input, INPUT);
    size_t pos = 0;     // in the ring
    uint64_t done = 0;  // bytes decoded
    int16_t path[AdaptiveTree::MAX_RANKS];
    int depth;
    while (done < original_size) {
        if (b.count < 32) b.fill();
        int leaf = tree_read(s.tree, b, path, &depth);
        int symbol = tree_symbol(s.tree, leaf);
        if (s.tree.node[0].weight == REBUILD_AT) {
            tree_rebuild(s.tree);
            tree_count(s.tree, s.tree.rank_of[symbol]);
        } else {
            tree_count_along(s.tree, leaf, path, depth);
        }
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
