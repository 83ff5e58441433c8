// Writes an archive of one -lh1- entry holding a file, for the benchmark's
// -lh1- rows: no tool on the machine writes -lh1-.
//
//   bench_make_lh1 FILE ARCHIVE
//
// Greedy LZSS over a 4 KiB window (copies of 3 to 60 bytes, found through
// hash chains), the adaptive Huffman code of 314 symbols that the format
// defines (both sides count each symbol and keep the same tree), and a
// copy's position in a fixed code for its upper 6 bits and 6 plain bits.
// The header is of level 2, so that sizes beyond 4 GiB would fit.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const int SYMBOLS = 314, NODES = 2 * SYMBOLS - 1, ROOT = NODES - 1;
const int WINDOW = 4096, MAX_MATCH = 60, MIN_MATCH = 3;

// The tree, in slots sorted by weight, as the format's decoder keeps it.
struct Tree {
    unsigned weight[NODES + 1];
    int child[NODES];  // an inner node's first child's slot; a leaf: ~symbol
    int parent[NODES];
    int leaf[SYMBOLS];

    void place(int slot) {
        int c = child[slot];
        if (c >= 0) parent[c] = parent[c + 1] = slot;
        else leaf[~c] = slot;
    }
    Tree() {
        for (int i = 0; i < SYMBOLS; ++i) {
            weight[i] = 1;
            child[i] = ~i;
        }
        for (int k = 0; k < SYMBOLS - 1; ++k) {
            weight[SYMBOLS + k] = weight[2 * k] + weight[2 * k + 1];
            child[SYMBOLS + k] = 2 * k;
        }
        weight[NODES] = ~0u;
        for (int i = 0; i < NODES; ++i) place(i);
    }
    void rebuild() {
        int j = 0;
        for (int i = 0; i < NODES; ++i)
            if (child[i] < 0) {
                weight[j] = (weight[i] + 1) / 2;
                child[j++] = child[i];
            }
        for (int i = 0; j < NODES; i += 2, ++j) {
            unsigned f = weight[i] + weight[i + 1];
            int k = j;
            while (weight[k - 1] > f) --k;
            memmove(&weight[k + 1], &weight[k], (j - k) * sizeof weight[0]);
            memmove(&child[k + 1], &child[k], (j - k) * sizeof child[0]);
            weight[k] = f;
            child[k] = i;
        }
        for (int i = 0; i < NODES; ++i) place(i);
    }
    void count(int symbol) {
        if (weight[ROOT] == 0x8000) rebuild();
        for (int slot = leaf[symbol];; slot = parent[slot]) {
            unsigned w = ++weight[slot];
            if (w > weight[slot + 1]) {
                int l = slot + 1;
                while (w > weight[l + 1]) ++l;
                weight[slot] = weight[l];
                weight[l] = w;
                int moved = child[slot];
                child[slot] = child[l];
                child[l] = moved;
                place(slot);
                place(l);
                slot = l;
            }
            if (slot == ROOT) return;
        }
    }
};

struct BitOut {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            acc = acc << 1 | (v >> i & 1);
            if (++n == 8) {
                bytes.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void finish() {
        while (n) put(0, 1);
    }
};

void put_symbol(Tree &t, BitOut &out, int symbol) {
    uint32_t bits = 0;
    int len = 0;
    for (int slot = t.leaf[symbol]; slot != ROOT; slot = t.parent[slot], ++len)
        bits |= static_cast<uint32_t>(slot - t.child[t.parent[slot]]) << len;
    out.put(bits, len);
    t.count(symbol);
}

// The upper 6 bits of a position: canonical, 1 code of 3 bits, 3 of 4, 8 of
// 5, 12 of 6, 24 of 7 and 16 of 8.
void put_upper(BitOut &out, unsigned v) {
    static const int count[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    unsigned code = 0, first = 0;
    for (int len = 3; len <= 8; ++len, code <<= 1) {
        if (v < first + count[len]) {
            out.put(code + (v - first), len);
            return;
        }
        code += count[len];
        first += count[len];
    }
}

uint16_t crc16(const std::vector<uint8_t> &data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void le(std::vector<uint8_t> &v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_make_lh1 FILE ARCHIVE\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    fclose(f);

    Tree tree;
    BitOut out;
    const int HASH = 1 << 14;
    std::vector<int> head(HASH, -1), prev(data.size(), -1);
    auto hash = [&](size_t i) { return (data[i] << 6 ^ data[i + 1] << 3 ^ data[i + 2]) & (HASH - 1); };
    for (size_t i = 0; i < data.size();) {
        int best = 0;
        size_t best_at = 0;
        if (i + MIN_MATCH <= data.size()) {
            int h = hash(i), depth = 0;
            for (int at = head[h]; at >= 0 && i - at <= WINDOW && depth < 32; at = prev[at], ++depth) {
                int len = 0, most = static_cast<int>(data.size() - i < MAX_MATCH ? data.size() - i : MAX_MATCH);
                while (len < most && data[at + len] == data[i + len]) ++len;
                if (len > best) {
                    best = len;
                    best_at = at;
                }
            }
        }
        size_t step = best >= MIN_MATCH ? best : 1;
        if (best >= MIN_MATCH) {
            put_symbol(tree, out, 256 + best - MIN_MATCH);
            unsigned position = static_cast<unsigned>(i - best_at - 1);
            put_upper(out, position >> 6);
            out.put(position & 63, 6);
        } else {
            put_symbol(tree, out, data[i]);
        }
        for (size_t k = 0; k < step; ++k, ++i)
            if (i + MIN_MATCH <= data.size()) {
                int h = hash(i);
                prev[i] = head[h];
                head[h] = static_cast<int>(i);
            }
    }
    out.finish();

    const char name[] = "DATA.DAT";
    std::vector<uint8_t> ext = {0x01};  // the file name
    ext.insert(ext.end(), name, name + strlen(name));
    le(ext, 0, 2);  // no further extended header
    std::vector<uint8_t> h;
    le(h, 0, 2);  // the header's size, below
    const char method[] = "-lh1-";
    h.insert(h.end(), method, method + 5);
    le(h, out.bytes.size(), 4);
    le(h, data.size(), 4);
    le(h, 1000000000, 4);  // a time
    h.push_back(0x20);
    h.push_back(2);  // level
    le(h, crc16(data), 2);
    h.push_back('U');
    le(h, ext.size(), 2);  // the first extended header's size, then it
    h.insert(h.end(), ext.begin(), ext.end());
    h[0] = static_cast<uint8_t>(h.size());
    h[1] = static_cast<uint8_t>(h.size() >> 8);
    FILE *a = fopen(argv[2], "wb");
    if (!a || fwrite(h.data(), 1, h.size(), a) != h.size() ||
        fwrite(out.bytes.data(), 1, out.bytes.size(), a) != out.bytes.size() || fputc(0, a) == EOF || fclose(a)) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
