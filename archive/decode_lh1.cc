// -lh1-: adaptive Huffman coding over a 4 KiB window.
#include "archive/decoders.h"

struct Lh1State {
    int unused;
};

Lh1State *lh1_state_new() { return new Lh1State(); }
void lh1_state_free(Lh1State *s) { delete s; }

void decode_lh1(Lh1State &, const DataSource &, uint64_t, const DataSink *, DataResult &r) {
    r.check = DATA_NOT_CHECKED;  // to be written
}
