// -lh3-: LHarc's experimental static Huffman method, over an 8 KiB window.
//
// The stream is a sequence of blocks: a command count, the code of the 286
// literal/length symbols (a bit a symbol, and for a used one 4 bits of its
// length), a bit that tells whether the code of the 128 position symbols
// follows (4 bits a symbol) or a fixed one is meant, then the commands. A
// literal/length symbol below 256 is a byte; 256 to 284 copy 3 to 31 bytes,
// and 285 copies 32 plus the next 8 bits. A copy's distance is its position
// symbol times 64 plus the next 6 bits, plus 1.
//
// Every code is canonical and must be complete. A symbol is decoded by one
// look-up of the next bits in a table (a second one for the rare long
// codes), and one fill of the bit buffer serves a whole command (at most 46
// bits), so the loop tests for the end of the data once a command.
#include <new>

#include "archive/lzh_stream.h"

namespace {

constexpr unsigned NC = 286;      // literal/length symbols
constexpr unsigned ESCAPE = 285;  // a copy whose length is 32 plus the next 8 bits
constexpr unsigned NP = 128;      // position symbols
constexpr int MAX_CODE = 16;
constexpr int C_BITS = 10, P_BITS = 9;  // the bits looked up at once
constexpr uint32_t LENGTH = 31, SUB = 1u << 5;
constexpr size_t WINDOW = 8192;
constexpr long INPUT = 1 << 14;

// A table of `bits` bits and the subtables of the codes that are longer (a
// prefix of a complete code begins two longer codes or none).
constexpr unsigned table_size(int bits, unsigned symbols) { return (1u << bits) + symbols / 2 * (1u << (MAX_CODE - bits)); }

}  // namespace

struct Lh3State {
    uint32_t c_table[table_size(C_BITS, NC)];
    uint32_t p_table[table_size(P_BITS, NP)];
    uint32_t fixed_p_table[table_size(P_BITS, NP)];
    uint8_t ring[WindowOutput::ring_size + WindowOutput::slack];
    uint8_t input[INPUT];
};

namespace {

// Builds the look-up table of a canonical code of n symbols from their
// lengths (0: unused): shortest codes first, by symbol within a length. An
// entry of the `bits` bits looked up holds symbol << 16 | length, or for the
// prefix of longer codes SUB | subtable << 16 | bits, the subtable looked up
// by the next MAX_CODE - bits bits. Returns nullptr, or what is wrong.
const char *build_table(const uint8_t *lengths, unsigned n, int bits, uint32_t *table) {
    unsigned count[MAX_CODE + 1] = {0};
    for (unsigned i = 0; i < n; ++i) count[lengths[i]]++;
    uint32_t sum = 0;  // the Kraft sum in units of 2^-16
    for (int len = 1; len <= MAX_CODE; ++len) sum += count[len] << (MAX_CODE - len);
    if (sum == 0) return "has no used symbol";
    if (sum != 1u << MAX_CODE) return sum > 1u << MAX_CODE ? "is oversubscribed" : "is incomplete";
    uint32_t next[MAX_CODE + 1];  // the next code of each length
    uint32_t code = 0;
    for (int len = 1; len <= MAX_CODE; ++len) {
        next[len] = code;
        code = (code + count[len]) << 1;
    }
    memset(table, 0, sizeof(uint32_t) << bits);
    uint32_t sub_next = 1u << bits;
    for (unsigned s = 0; s < n; ++s) {
        int len = lengths[s];
        if (!len) continue;
        uint32_t c = next[len]++;
        if (len <= bits) {
            for (uint32_t i = c << (bits - len), end = (c + 1) << (bits - len); i < end; ++i)
                table[i] = s << 16 | static_cast<uint32_t>(len);
            continue;
        }
        uint32_t &head = table[c >> (len - bits)];
        if (!(head & SUB)) {
            head = SUB | sub_next << 16 | static_cast<uint32_t>(bits);
            sub_next += 1u << (MAX_CODE - bits);
        }
        uint32_t *sub = table + (head >> 16);
        uint32_t low = c & ((1u << (len - bits)) - 1);
        for (uint32_t i = low << (MAX_CODE - len), end = (low + 1) << (MAX_CODE - len); i < end; ++i)
            sub[i] = s << 16 | static_cast<uint32_t>(len - bits);
    }
    return nullptr;
}

// A table whose one symbol takes no bits.
void single_table(unsigned symbol, int bits, uint32_t *table) {
    for (uint32_t i = 0; i < 1u << bits; ++i) table[i] = symbol << 16;
}

// The next symbol; the buffer holds MAX_CODE bits or more.
inline unsigned decode(BitInput &b, const uint32_t *table, int bits) {
    uint32_t e = table[b.peek(bits)];
    if (e & SUB) {
        b.skip(bits);
        e = table[(e >> 16) + b.peek(MAX_CODE - bits)];
    }
    b.skip(static_cast<int>(e & LENGTH));
    return e >> 16;
}

// The code of the literal/length symbols: for each a bit, and behind a 1 its
// length less 1 in 4 bits. Lengths of 1 for the first three symbols, which no
// code can have, say that the block uses one symbol alone, sent in 9 bits.
bool read_code_table(Lh3State &s, BitInput &b, DataResult &r) {
    uint8_t lengths[NC];
    for (unsigned i = 0; i < NC; ++i) {
        lengths[i] = static_cast<uint8_t>(b.take(1) ? b.take(4) + 1 : 0);
        if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
            unsigned c = b.take(9);
            if (c >= NC) {
                fail(r, DATA_MALFORMED, "code table's single symbol is %u of %u", c, NC);
                return false;
            }
            single_table(c, C_BITS, s.c_table);
            return true;
        }
    }
    if (const char *wrong = build_table(lengths, NC, C_BITS, s.c_table)) {
        fail(r, DATA_MALFORMED, "code table %s", wrong);
        return false;
    }
    return true;
}

// The code of the position symbols: 4 bits of length a symbol, or, when the
// first three are 1, one symbol alone in 7 bits.
bool read_position_table(Lh3State &s, BitInput &b, DataResult &r) {
    uint8_t lengths[NP];
    for (unsigned i = 0; i < NP; ++i) {
        lengths[i] = static_cast<uint8_t>(b.take(4));
        if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
            single_table(b.take(7), P_BITS, s.p_table);
            return true;
        }
    }
    if (const char *wrong = build_table(lengths, NP, P_BITS, s.p_table)) {
        fail(r, DATA_MALFORMED, "position table %s", wrong);
        return false;
    }
    return true;
}

// A block's head: its command count and codes. *positions: the position
// table it uses.
bool read_block(Lh3State &s, BitInput &b, unsigned &count, const uint32_t **positions, DataResult &r) {
    count = b.take(16);
    if (count == 0) {
        fail(r, DATA_MALFORMED, "a block of 0 commands");
        return false;
    }
    if (!read_code_table(s, b, r)) return false;
    if (!b.take(1)) {
        *positions = s.fixed_p_table;
        return true;
    }
    *positions = s.p_table;
    return read_position_table(s, b, r);
}

}  // namespace

Lh3State *lh3_state_new() {
    Lh3State *s = new (std::nothrow) Lh3State;
    if (!s) return nullptr;
    // The fixed position code: 1 symbol of 2 bits, 2 of 4, 3 of 5, 7 of 6, 18 of 7, 47 of 8, 50 of 9.
    static const int runs[][2] = {{1, 2}, {2, 4}, {3, 5}, {7, 6}, {18, 7}, {47, 8}, {50, 9}};
    uint8_t lengths[NP];
    unsigned i = 0;
    for (const auto &run : runs)
        for (int k = 0; k < run[0]; ++k) lengths[i++] = static_cast<uint8_t>(run[1]);
    build_table(lengths, NP, P_BITS, s->fixed_p_table);
    return s;
}

void lh3_state_free(Lh3State *s) { delete s; }

void decode_lh3(Lh3State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    BitInput b(in, s.input, INPUT);
    WindowOutput w(s.ring, WINDOW, r, out);
    const uint32_t *positions = s.fixed_p_table;
    uint64_t left = original_size;
    unsigned count = 0;  // commands left in the block
    bool malformed = false;
    while (left) {
        if (count == 0 && !read_block(s, b, count, &positions, r)) {
            malformed = true;
            break;
        }
        b.fill();
        unsigned c = decode(b, s.c_table, C_BITS);
        --count;
        // A command whose bits run past the data is made of padding: none of
        // its bytes is the entry's.
        if (c < 256) {
            if (b.overrun()) break;
            w.literal(static_cast<uint8_t>(c));
            --left;
            continue;
        }
        size_t length = c < ESCAPE ? c - 253 : 32 + b.take(8);
        size_t distance = (static_cast<size_t>(decode(b, positions, P_BITS)) << 6 | b.take(6)) + 1;
        if (b.overrun()) break;
        if (length > left) {
            fail(r, DATA_MALFORMED, "match runs past the original size");
            malformed = true;
            break;
        }
        w.copy(distance, length);
        left -= length;
    }
    w.finish();
    r.used = b.used();
    r.commands_left = count;
    // Bits that ran out are the cause, whatever the zeros behind them looked like.
    if (b.overrun() || (left && !malformed))
        fail(r, DATA_SHORT, "%s", b.read_error ? unreadable_text : "compressed data ends early");
    else if (!malformed)
        r.check = DATA_OK;
}
