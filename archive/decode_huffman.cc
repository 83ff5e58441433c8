// -lh4- to -lh7-, -lhx- and LHARK's format: blocks of static Huffman codes.
#include "archive/decoders.h"

struct HuffmanState {
    int unused;
};

HuffmanState *huffman_state_new() { return new HuffmanState(); }
void huffman_state_free(HuffmanState *s) { delete s; }

void decode_huffman(HuffmanState &, Method, const DataSource &, uint64_t, const DataSink *, DataResult &r) {
    r.check = DATA_NOT_CHECKED;  // to be written
}
