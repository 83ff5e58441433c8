// -lh4- to -lh7-, -lhx- and LHARK's format: blocks of static Huffman codes.
//
// Speed comes from four things (bench (V), V1 in -lh5-, -lh6-, -lh7-: 399,
// 559, 652 MB/s before them, 575, 740, 817 after; the binaries of V2 are
// about as fast as before, their commands mostly literals).
//
// - One look-up a command. The literal/length table is indexed by the next
//   LIT_BITS bits, and where a match length's code and the code of the
//   position after it fit in them together (98 % of the matches in text, 94 %
//   in binaries), its entry holds both: the length, the position symbol and
//   the bits of both codes and of the position's extra bits. The next entry is
//   then looked up as soon as this one is known: the chain that each command
//   waits on is one load and two shifts (about 2.3 ns here, the floor of a
//   decoder of one command a look-up), where a table of one symbol per entry
//   makes a match wait on a second load. The rare longer codes take a
//   subtable sized to the longest code under their prefix.
// - No branch on literal or match. Both copy 32 bytes (a literal from
//   LITERAL_DISTANCE back, which changes nothing that is kept), and then the
//   literal's byte from its entry goes to where it belongs, or 64 bytes on
//   behind a match, out of its way. Only a match longer than 32 bytes or
//   closer than 16, a code longer than LIT_BITS or a position that does not
//   fit takes a branch (1 to 3 % of the commands): on text the branch between
//   literal and match was missed about every second command. The compiler
//   made a branch of a conditional choice of the copy's source.
// - The bits come from a 64-bit buffer that is filled a whole word at a time,
//   once a command, without a branch; the entry is its own shift count.
// - A fast loop runs only while the input, the output room and the bytes
//   still to be made hold the longest command, so that no step of it checks
//   a bound; everything at the edges takes the plain loop, which checks every
//   bit and every byte. decoder_set_plain takes every command through it, and
//   no block whole: what the tests and fuzz_decode hold the fast paths to.
//
// Tried without a gain beyond the noise: code for BMI2 and AVX2 (2 %), tables
// of 12 bits (their making took what the look-ups saved) and of 10, copies of
// 16 bytes, a branch for literals.
//
// A block whose commands take no bits at all (both tables of one symbol, the
// shape an encoder gives a run of one byte) makes one pattern over and over:
// it is taken whole (run_free_block), its CRC combined in O(log n).
//
// The window is one buffer: the last `window` bytes of history, then a span
// of fresh output. A copy never wraps; when the span is full its bytes go to
// the CRC and the sink, and the history is moved down in front of it.
#include <string.h>

#include <new>

#include "archive/decoders.h"

namespace {

// Alphabets and limits.
const unsigned NC = 510;        // literal/length symbols: 256 literals, lengths 3 to 256
const unsigned NC_LHARK = 289;  // LHARK's: 256 literals, lengths 3 to 514
const unsigned NT = 19;         // code-length symbols
const unsigned NP_MAX = 64;     // position symbols: LHARK's 6-bit count field reaches 63
const unsigned MAX_CODE = 16;   // the longest code a length can give
const unsigned MAX_MATCH = 514;
const unsigned MAX_WINDOW = 1u << 19;

// Entries of every table. Bits 0-5, TOTAL: the bits the entry consumes at
// its level. A flag (SUB in the position and code-length tables, LIT_SUB in
// the literal/length table): the entry points to a subtable whose index is
// in bits 16-31 and whose size is 2 to the bits 8-12; it consumes the main
// table's bits.
const uint32_t TOTAL = 63;
const uint32_t SUB = 1u << 6;

// Literal/length entries. TOTAL, at most 30: the length's code and its
// extra bits, and where the entry holds the position, the position's code
// and extra bits; nothing else shares bits 0-5, so that the entry itself is
// a shift count. Bit 6, MATCH (64: a literal's byte is written 64 bytes on
// behind a match, out of its way). Bit 7, RARE: a code longer than LIT_BITS
// (LIT_SUB: RARE and bit 15) or a match taken apart (APART: RARE alone). A
// match is taken apart where its position is decoded from the position table
// (its code does not fit beside the length's, or it may reach beyond the
// window), or its length is over 32 or has extra bits (LHARK's); bits 8-13
// then hold the length's extra bits and bits 16-25 the least length. The
// others, one whole command each, hold in bits 8-15 (POS_SHIFT) a match's
// position symbol (NO_POSITION for a literal), in bits 16-23 a literal's
// byte and in bits 24-31 the bytes they make: 1 for a literal, the length
// of a match.
const uint32_t MATCH = 1u << 6;
const uint32_t RARE = 1u << 7;
const uint32_t LIT_SUB = RARE | 1u << 15;
const uint32_t APART = RARE;
const unsigned POS_SHIFT = 8;
const uint32_t NO_POSITION = 63;
const unsigned ADV_SHIFT = 24;
const unsigned APART_LENGTH_SHIFT = 16;
// A literal's entry takes its distance from NO_POSITION: far enough back
// that the copy the loop makes of it anyway reads bytes written long ago (a
// load from bytes still being stored waits for them), and within every window.
const uint32_t LITERAL_DISTANCE = 2048;

// Position entries. Bit 7, FAR: a position some of whose distances lie
// beyond the window: its extra bits are read apart, and its symbol stands in
// bits 13-31. Bits 8-12: its extra bits; bits 13-31: its least distance.
const uint32_t FAR = 1u << 7;

// Bits looked up at once in each table. LIT_BITS: 11 hold the codes of 98 %
// of the matches in text with their positions' codes (12 would hold 99 %,
// but a table twice the size took 4 % longer: jlha's -lh5- makes a block of
// tables every 23 KB of text); the table (8 KiB) stays in the first-level
// cache. The position table is looked up only for the matches taken apart.
const unsigned LIT_BITS = 11;
const unsigned POS_BITS = 8;
const unsigned TEMP_BITS = 8;

constexpr unsigned table_size(unsigned bits, unsigned symbols) {
    // A subtable serves one prefix of `bits` bits that begins at least two
    // longer codes (a complete code's subtree has two leaves or none).
    return (1u << bits) + symbols / 2 * (1u << (MAX_CODE - bits));
}

const size_t IN_SIZE = 65536 + 64;  // reads of 64 KiB and more bypass the file layer's block
const size_t SLACK = 64;            // what a copy of whole words (or a literal behind a match) may write beyond its end
const size_t MAX_SPAN = 1u << 19;
const size_t FAST_ROOM = 8192;      // the span is handed on when less room is left

// What sets the methods apart.
struct Format {
    unsigned window;       // bytes
    unsigned nc;           // literal/length symbols
    unsigned np;           // position symbols
    unsigned pbit;         // width of the position table's count field
    bool lhark;
};

bool format_of(Method m, Format &f) {
    switch (m) {
    case METHOD_LH4: f = {1u << 12, NC, 14, 4, false}; return true;
    case METHOD_LH5: f = {1u << 13, NC, 14, 4, false}; return true;
    case METHOD_LH6: f = {1u << 15, NC, 16, 5, false}; return true;
    case METHOD_LH7: f = {1u << 16, NC, 17, 5, false}; return true;
    case METHOD_LHX: f = {1u << 19, NC, 20, 5, false}; return true;
    case METHOD_LHARK: f = {1u << 16, NC_LHARK, NP_MAX, 6, true}; return true;
    default: return false;
    }
}

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

// The top n bits of a bit buffer, 0 <= n <= 63 (0 gives 0).
inline uint32_t top_bits(uint64_t bits, unsigned n) { return static_cast<uint32_t>((bits >> 1) >> (63 - n)); }

// The last `extra` of the first `total` bits of a bit buffer: the extra bits
// of a code whose entry consumes `total` bits.
inline uint32_t extra_bits(uint64_t bits, unsigned total, unsigned extra) {
    return top_bits(bits, total) & ~(~0u << extra);
}

// The value of a position entry's extra bits.
inline uint32_t extra_value(uint64_t bits, uint32_t e) { return extra_bits(bits, e & TOTAL, e >> 8 & 31); }

// A canonical code: its symbols in the order of their codes.
struct Code {
    unsigned used;
    uint16_t symbol[NC];
    uint8_t length[NC];
    uint16_t code[NC];
};

// What a position symbol's distances are: the least, and the mask of its extra bits.
struct PositionInfo {
    uint32_t least, mask;
};

}  // namespace

struct HuffmanState {
    // The input: compressed bytes read from the source, and the bit buffer.
    const DataSource *source;
    const uint8_t *pos, *end;  // the bytes not yet in the bit buffer
    bool source_done;          // the source gave 0 or -1
    bool read_error;           // it gave -1
    uint64_t loaded;           // the bytes the source gave
    uint64_t bits;             // the next bits of the stream, from bit 63 down; beyond nbits all 0
                               // or the stream's own next bits
    unsigned nbits;
    uint64_t phantom;  // zero bits added beyond the end of the input; consumed ones mean the data ended early
    bool plain;        // every command through the plain loop, no block taken whole: what the fast paths are held to

    Format f;
    uint32_t lit_payload[NC], pos_payload[NP_MAX], temp_payload[NT];
    PositionInfo pos_info[256];  // indexed by a byte of the entry
    uint32_t lit_table[table_size(LIT_BITS, NC)];
    uint32_t pos_table[table_size(POS_BITS, NP_MAX)];
    uint32_t temp_table[table_size(TEMP_BITS, NT)];
    // The position code as parts of literal/length entries: for r bits, at
    // [2^r, 2^(r+1)), what follows a length's code when r bits of the entry's
    // index are left: TOTAL and POS of a position whose code fits in them, APART
    // for one whose code does not. Made as lengths need them (a bit each in positions_made).
    uint32_t positions[2u << LIT_BITS];
    uint32_t positions_made;
    Code lit_code, pos_code, temp_code;
    uint8_t lengths[NC];
    // The block: its single symbols, where a table has one (else -1).
    int lit_single, pos_single;
    // The run that the last block taken whole left at the end of the output:
    // valid while left is still run_left; run_length of its bytes (at most the
    // window's) repeat the last run_period.
    uint64_t run_left, run_length;
    unsigned run_period;

    // The window: out_base - window to out_base holds the history, out_base on the span.
    uint8_t *out_base, *out, *out_end;  // out_end: where a slide is due
    uint8_t *flushed;                   // the first byte not yet handed on
    uint8_t *clean_from;                // from here to out_base the history holds spaces
    uint64_t left;                      // bytes still to be made

    uint8_t in_buffer[IN_SIZE];
    uint8_t window[MAX_WINDOW + MAX_SPAN + MAX_MATCH + SLACK];
};

HuffmanState *huffman_state_new() {
    HuffmanState *s = new (std::nothrow) HuffmanState;
    if (!s) return nullptr;
    s->out_base = s->window + MAX_WINDOW;
    s->clean_from = s->out_base;  // spaces are written as a window needs them
    s->plain = false;
    return s;
}

void huffman_state_free(HuffmanState *s) { delete s; }

void huffman_set_plain(HuffmanState &s, bool plain) { s.plain = plain; }

namespace {

// --- Reading bits --------------------------------------------------------

// Moves the unread bytes to the front of the input buffer and reads more.
void top_up(HuffmanState &s) {
    size_t kept = static_cast<size_t>(s.end - s.pos);
    memmove(s.in_buffer, s.pos, kept);
    s.pos = s.in_buffer;
    s.end = s.in_buffer + kept;
    long n = s.source->read(s.source->context, s.in_buffer + kept, static_cast<long>(IN_SIZE - kept));
    if (n > 0) {
        s.end += n;
        s.loaded += static_cast<uint64_t>(n);
    } else {
        s.source_done = true;
        s.read_error = n < 0;
    }
}

// Fills the bit buffer to 56 bits or more (63 at most, as the fast fill
// needs), byte by byte, with zero bits beyond the end of the input (counted
// in phantom).
void refill_slow(HuffmanState &s) {
    while (s.nbits <= 55) {
        if (s.pos == s.end && !s.source_done) top_up(s);
        if (s.pos == s.end) {
            s.phantom += 8;  // a zero byte
        } else {
            s.bits |= static_cast<uint64_t>(*s.pos++) << (56 - s.nbits);
        }
        s.nbits += 8;
    }
}

// True when bits beyond the end of the input have been consumed.
inline bool ran_out(const HuffmanState &s) { return s.phantom > s.nbits; }

inline void consume(uint64_t &bits, unsigned &nbits, unsigned n) {
    bits <<= n;
    nbits -= n;
}

inline unsigned getbits(HuffmanState &s, unsigned n) {
    if (s.nbits < n) refill_slow(s);
    unsigned v = top_bits(s.bits, n);
    consume(s.bits, s.nbits, n);
    return v;
}

// The entry of a table whose main part looks up `bits` bits, its subtable's
// entry where it points to one. Consumes the main part's bits in that case.
inline uint32_t look_up(const uint32_t *table, unsigned bits, uint32_t sub, uint64_t &buffer, unsigned &nbits) {
    uint32_t e = table[buffer >> (64 - bits)];
    if ((e & sub) == sub) {
        consume(buffer, nbits, bits);
        e = table[(e >> 16) + top_bits(buffer, e >> 8 & 31)];
    }
    return e;
}

// The next symbol of the code-length table.
inline uint32_t decode_slow(HuffmanState &s, const uint32_t *table, unsigned bits) {
    if (s.nbits < MAX_CODE) refill_slow(s);
    uint32_t e = look_up(table, bits, SUB, s.bits, s.nbits);
    consume(s.bits, s.nbits, e & TOTAL);
    return e;
}

// --- Tables --------------------------------------------------------------

// Orders the symbols of a canonical code by their codes, from the lengths of
// n symbols. False (with r's detail) for a code that is not complete or has
// no symbol.
bool order_code(const uint8_t *lengths, unsigned n, const char *name, DataResult &r, Code &c) {
    unsigned count[MAX_CODE + 1] = {0};
    for (unsigned i = 0; i < n; ++i) count[lengths[i]]++;
    count[0] = 0;
    uint32_t sum = 0;  // the Kraft sum in units of 2^-16: at most 510 * 2^15
    for (unsigned len = 1; len <= MAX_CODE; ++len) sum += count[len] << (MAX_CODE - len);
    if (sum == 0) {
        fail(r, DATA_MALFORMED, "%s table has no used symbol", name);
        return false;
    }
    if (sum != 1u << MAX_CODE) {
        fail(r, DATA_MALFORMED, "%s code is %s", name, sum > 1u << MAX_CODE ? "oversubscribed" : "incomplete");
        return false;
    }
    unsigned offset[MAX_CODE + 2];
    uint32_t next[MAX_CODE + 1];  // the next code of each length
    offset[1] = 0;
    next[0] = 0;
    for (unsigned len = 1; len <= MAX_CODE; ++len) {
        offset[len + 1] = offset[len] + count[len];
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    }
    for (unsigned i = 0; i < n; ++i) {
        unsigned len = lengths[i];
        if (!len) continue;
        unsigned k = offset[len]++;
        c.symbol[k] = static_cast<uint16_t>(i);
        c.length[k] = static_cast<uint8_t>(len);
        c.code[k] = static_cast<uint16_t>(next[len]++);
    }
    c.used = offset[MAX_CODE + 1];
    return true;
}

// A code of one symbol that takes no bits.
void single_code(unsigned symbol, Code &c) {
    c.used = 1;
    c.symbol[0] = static_cast<uint16_t>(symbol);
    c.length[0] = 0;
    c.code[0] = 0;
}

// Lays out the look-up table of a canonical code: the main part indexed by
// the next `bits` bits, and for each prefix of `bits` bits that begins
// longer codes a subtable indexed by as many bits as the longest of them
// needs. fill(k, consumed, to, rest) writes the 2^rest entries of the k-th
// code at `to`; each consumes `consumed` bits at its level.
template <class Fill>
void lay_out(const Code &c, unsigned bits, uint32_t sub, uint32_t *table, Fill fill) {
    unsigned sub_next = 1u << bits, prefix = ~0u, sub_at = 0, sub_bits = 0;
    for (unsigned k = 0; k < c.used; ++k) {
        unsigned len = c.length[k];
        uint32_t code = c.code[k];
        if (len <= bits) {
            fill(k, len, table + (code << (bits - len)), bits - len);
            continue;
        }
        if (code >> (len - bits) != prefix) {  // the first code of a new prefix
            prefix = code >> (len - bits);
            unsigned last = k;  // codes of one prefix follow each other, the longest last
            while (last + 1 < c.used && static_cast<unsigned>(c.code[last + 1] >> (c.length[last + 1] - bits)) == prefix)
                ++last;
            sub_bits = c.length[last] - bits;
            sub_at = sub_next;
            sub_next += 1u << sub_bits;
            table[prefix] = sub | sub_bits << 8 | sub_at << 16 | bits;
        }
        unsigned low_len = len - bits;
        uint32_t low = code & ((1u << low_len) - 1);
        fill(k, low_len, table + sub_at + (low << (sub_bits - low_len)), sub_bits - low_len);
    }
}

// The table of a code-length or position code: each entry the symbol's
// payload plus the bits its code takes.
void build_table(const Code &c, const uint32_t *payload, unsigned bits, uint32_t *table) {
    lay_out(c, bits, SUB, table, [&](unsigned k, unsigned consumed, uint32_t *to, unsigned rest) {
        uint32_t e = payload[c.symbol[k]] + consumed;
        for (uint32_t i = 0, n = 1u << rest; i < n; ++i) to[i] = e;
    });
}

// The position code as parts of literal/length entries, for r bits (see
// HuffmanState::positions).
const uint32_t *positions_for(HuffmanState &s, unsigned r) {
    uint32_t *q = s.positions + (1u << r);
    if (s.positions_made >> r & 1) return q;
    s.positions_made |= 1u << r;
    for (uint32_t i = 0, n = 1u << r; i < n; ++i) q[i] = APART;
    const Code &c = s.pos_code;
    for (unsigned k = 0; k < c.used && c.length[k] <= r; ++k) {
        uint32_t p = s.pos_payload[c.symbol[k]];
        if (p & FAR) continue;
        uint32_t e = (c.length[k] + (p >> 8 & 31)) | static_cast<uint32_t>(c.symbol[k]) << POS_SHIFT;
        uint32_t *to = q + (static_cast<uint32_t>(c.code[k]) << (r - c.length[k]));
        for (uint32_t i = 0, n = 1u << (r - c.length[k]); i < n; ++i) to[i] = e;
    }
    return q;
}

// The literal/length table, once the block's position code is known.
void build_literal_table(HuffmanState &s) {
    s.positions_made = 0;
    const Code &c = s.lit_code;
    lay_out(c, LIT_BITS, LIT_SUB, s.lit_table, [&](unsigned k, unsigned consumed, uint32_t *to, unsigned rest) {
        unsigned symbol = c.symbol[k];
        uint32_t e = s.lit_payload[symbol] + consumed, n = 1u << rest;
        if (!(e & MATCH) || (e & RARE)) {
            for (uint32_t i = 0; i < n; ++i) to[i] = e;
        } else {
            // Where the position's code does not fit, the match is taken apart.
            const uint32_t *q = positions_for(s, rest);
            const uint32_t apart = MATCH | APART | (e >> ADV_SHIFT) << APART_LENGTH_SHIFT | consumed;
            for (uint32_t i = 0; i < n; ++i) to[i] = q[i] == APART ? apart : e + q[i];
        }
    });
}

// Reads a bit length: 3 bits, and for 7 a 1 bit more for each 1 before a 0.
bool read_length(HuffmanState &s, const char *name, DataResult &r, uint8_t &length) {
    unsigned len = getbits(s, 3);
    if (len == 7) {
        while (getbits(s, 1)) {
            if (++len > MAX_CODE) {
                fail(r, DATA_MALFORMED, "%s table has a bit length over 16", name);
                return false;
            }
        }
    }
    length = static_cast<uint8_t>(len);
    return true;
}

// The code-length table (skip after the third length) or the position table
// (no skip): a count, then that many lengths, or with a count of 0 one
// symbol of no bits. *single: that symbol, else -1.
bool read_small_table(HuffmanState &s, unsigned symbols, unsigned count_bits, bool skip, const char *name,
                      Code &c, int *single, DataResult &r) {
    unsigned n = getbits(s, count_bits);
    *single = -1;
    if (n == 0) {
        unsigned sym = getbits(s, count_bits);
        if (sym >= symbols) {
            fail(r, DATA_MALFORMED, "%s table's single symbol is %u of %u", name, sym, symbols);
            return false;
        }
        single_code(sym, c);
        *single = static_cast<int>(sym);
        return true;
    }
    if (n > symbols) {
        fail(r, DATA_MALFORMED, "%s table has %u lengths for %u symbols", name, n, symbols);
        return false;
    }
    uint8_t *lengths = s.lengths;
    unsigned i = 0;
    while (i < n) {
        if (!read_length(s, name, r, lengths[i])) return false;
        ++i;
        if (skip && i == 3) {
            unsigned z = getbits(s, 2);
            if (i + z > n) {
                fail(r, DATA_MALFORMED, "%s table's zero run passes its %u lengths", name, n);
                return false;
            }
            for (; z; --z) lengths[i++] = 0;
        }
    }
    return order_code(lengths, n, name, r, c);  // the symbols behind the n have no code
}

// The literal/length code: a count, then lengths sent as symbols of the
// code-length table, or with a count of 0 one symbol of no bits.
bool read_literal_code(HuffmanState &s, DataResult &r) {
    const unsigned symbols = s.f.nc;
    unsigned n = getbits(s, 9);
    s.lit_single = -1;
    if (n == 0) {
        unsigned c = getbits(s, 9);
        if (c >= symbols) {
            fail(r, DATA_MALFORMED, "literal table's single symbol is %u of %u", c, symbols);
            return false;
        }
        single_code(c, s.lit_code);
        s.lit_single = static_cast<int>(c);
        return true;
    }
    if (n > symbols) {
        fail(r, DATA_MALFORMED, "literal table has %u lengths for %u symbols", n, symbols);
        return false;
    }
    uint8_t *lengths = s.lengths;
    unsigned i = 0;
    while (i < n) {
        unsigned c = decode_slow(s, s.temp_table, TEMP_BITS) >> 16;
        if (c >= 3) {
            lengths[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        unsigned run = c == 0 ? 1 : c == 1 ? getbits(s, 4) + 3 : getbits(s, 9) + 20;
        if (run > n - i) {
            fail(r, DATA_MALFORMED, "literal table's zero run passes its %u lengths", n);
            return false;
        }
        memset(lengths + i, 0, run);
        i += run;
    }
    return order_code(lengths, n, "literal", r, s.lit_code);
}

// A block's head: its command count and its three tables. False when the
// block cannot be decoded: r says why, and the count is of no use.
bool read_block(HuffmanState &s, unsigned &count, DataResult &r) {
    count = getbits(s, 16);
    if (count == 0) {
        fail(r, DATA_MALFORMED, "a block of 0 commands");
        return false;
    }
    int temp_single;
    if (!read_small_table(s, NT, 5, true, "code-length", s.temp_code, &temp_single, r)) return false;
    build_table(s.temp_code, s.temp_payload, TEMP_BITS, s.temp_table);
    if (!read_literal_code(s, r)) return false;
    if (!read_small_table(s, s.f.np, s.f.pbit, false, "position", s.pos_code, &s.pos_single, r)) return false;
    build_table(s.pos_code, s.pos_payload, POS_BITS, s.pos_table);
    build_literal_table(s);
    return true;
}

// The least position of position symbol p, and its extra bits.
uint64_t position_base(const Format &f, unsigned p, unsigned *extra) {
    if (f.lhark) {
        *extra = p < 4 ? 0 : (p - 2) / 2;
        return p < 4 ? p : static_cast<uint64_t>(2 + p % 2) << *extra;
    }
    *extra = p < 2 ? 0 : p - 1;
    return p < 2 ? p : 1ull << *extra;
}

// What each symbol's entries hold besides its code's length.
void make_payloads(HuffmanState &s) {
    const Format &f = s.f;
    for (unsigned c = 0; c < 256; ++c) s.lit_payload[c] = 1u << ADV_SHIFT | c << 16 | NO_POSITION << POS_SHIFT;
    for (unsigned c = 256; c < f.nc; ++c) {
        unsigned length = c - 253, extra = 0;
        if (f.lhark && c >= 264) {
            if (c == 288) {
                length = 514;
            } else {
                extra = (c - 260) / 4;
                length = ((4 + c % 4) << extra) + 3;
            }
        }
        if (extra || length > 32) {
            s.lit_payload[c] = MATCH | APART | length << APART_LENGTH_SHIFT | extra << POS_SHIFT | extra;
        } else {
            s.lit_payload[c] = MATCH | length << ADV_SHIFT;
        }
    }
    for (PositionInfo &p : s.pos_info) p = {LITERAL_DISTANCE, 0};  // NO_POSITION's, and those FAR
    for (unsigned p = 0; p < f.np; ++p) {
        unsigned extra;
        uint64_t base = position_base(f, p, &extra);
        // A symbol with a distance beyond the window (base + 1 + 2^extra - 1)
        // is taken apart by the slow path.
        if (base + (1ull << extra) > f.window) {
            s.pos_payload[p] = p << 13 | extra << 8 | FAR;
        } else {
            s.pos_payload[p] = static_cast<uint32_t>(base + 1) << 13 | extra << 8 | extra;
            s.pos_info[p] = {static_cast<uint32_t>(base + 1), ~(~0u << extra)};
        }
    }
    for (unsigned c = 0; c < NT; ++c) s.temp_payload[c] = c << 16;
}

// The distance of a FAR position entry just decoded, its extra bits read here.
uint64_t far_distance(HuffmanState &s, uint32_t e) {
    unsigned extra;
    uint64_t x = 0, base = position_base(s.f, e >> 13, &extra);
    for (unsigned got = 0; got < extra;) {
        unsigned take = extra - got < 16 ? extra - got : 16;
        x = x << take | getbits(s, take);
        got += take;
    }
    return base + x + 1;
}

// --- The window ----------------------------------------------------------

// Hands on the bytes made since the last time.
void flush(HuffmanState &s, const DataSink *out, DataResult &r) {
    if (s.out > s.flushed) emit(r, out, s.flushed, static_cast<size_t>(s.out - s.flushed));
    s.flushed = s.out;
}

// Hands on the span and moves the history down in front of out_base.
void slide(HuffmanState &s, const DataSink *out, DataResult &r) {
    flush(s, out, r);
    size_t w = s.f.window;
    memmove(s.out_base - w, s.out - w, w);
    s.clean_from = s.out_base;
    s.out = s.flushed = s.out_base;
}

// Copies length bytes from distance back, a byte at a time, as the format defines it.
inline void copy_plain(uint8_t *to, size_t distance, unsigned length) {
    const uint8_t *from = to - distance;
    for (unsigned i = 0; i < length; ++i) to[i] = from[i];
}

inline void copy16(uint8_t *to, const uint8_t *from) {
    uint8_t word[16];
    memcpy(word, from, 16);
    memcpy(to, word, 16);
}

// The same in whole words, writing up to SLACK bytes beyond the end: a word
// is copied whole where it cannot overlap its source.
inline void copy_fast(uint8_t *to, size_t distance, unsigned length) {
    const uint8_t *from = to - distance;
    uint8_t *end = to + length;
    if (distance >= 16) {
        do {
            copy16(to, from);
            to += 16;
            from += 16;
        } while (to < end);
    } else if (16 % distance == 0) {
        // 1, 2, 4 or 8: the first 16 bytes one at a time, then words of 16
        // from 16 back, each the very word stored before it (a run of 514
        // bytes from 1 back, a command of LHARK's that may take a single bit,
        // in half the time of words of 8).
        for (int i = 0; i < 16; ++i) to[i] = from[i];
        for (to += 16; to < end; to += 16) copy16(to, to - 16);
    } else if (distance >= 8) {
        do {
            memcpy(to, from, 8);
            to += 8;
            from += 8;
        } while (to < end);
    } else {
        // Distance 1 to 7: the first 8 bytes one at a time, then words from
        // the least multiple of the distance that is 8 or more back.
        static const uint8_t back[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        for (int i = 0; i < 8; ++i) to[i] = from[i];
        for (to += 8; to < end; to += 8) memcpy(to, to - back[distance], 8);
    }
}

// --- The loops -----------------------------------------------------------

enum Step { STEP_ON, STEP_FAULT, STEP_SHORT };  // STEP_SHORT: the command's bits ran past the input

// The fast loop: `steps` commands (at least 1) of the current block, a
// number that the input, the output room and the bytes still to be made all
// hold (the caller counts 8 input bytes and max_match output bytes a
// command), so that no step checks a bound. Returns the steps not taken when
// it stops early, after a FAR position.
//
// After each fill the bit buffer holds 64 bits of the stream (nbits counts
// the whole bytes of them, 56 or more). An entry that holds a whole command
// takes at most 30 of them (LIT_BITS of codes, 18 extra bits of an -lhx-
// position), so the next entry can be looked up before the next fill: the
// look-up and the fill overlap instead of waiting for each other. A command
// taken apart takes at most 52 (a 16-bit code, 6 extra bits of a length, a
// 16-bit code and 14 extra bits of a position).
Step run_fast(HuffmanState &s, unsigned &steps, DataResult &r) {
    uint64_t bits = s.bits;
    unsigned nbits = s.nbits;  // its low 6 bits: see the command below
    const uint8_t *in = s.pos;
    uint8_t *out = s.out;
    unsigned k = steps;

    bits |= load_be64(in) >> (nbits & 63);
    in += (~nbits & 63) >> 3;
    nbits |= 56;
    uint32_t e = s.lit_table[bits >> (64 - LIT_BITS)];
    for (;;) {
        if (e & RARE) {
            // Rare: a code longer than LIT_BITS, or a match taken apart.
            if ((e & LIT_SUB) == LIT_SUB) {
                consume(bits, nbits, LIT_BITS);
                e = s.lit_table[(e >> 16) + top_bits(bits, e >> 8 & 31)];
            }
            if (e & RARE) {
                unsigned length = (e >> APART_LENGTH_SHIFT & 1023) + extra_bits(bits, e & TOTAL, e >> POS_SHIFT & 63);
                consume(bits, nbits, e & TOTAL);
                uint32_t d = look_up(s.pos_table, POS_BITS, SUB, bits, nbits);
                size_t distance = (d >> 13) + extra_value(bits, d);
                consume(bits, nbits, d & TOTAL);
                if (d & FAR) {  // rarer still: the slow path reads the extra bits, and the loop ends after the copy
                    s.bits = bits;
                    s.nbits = nbits & 63;
                    s.pos = in;
                    steps = k - 1;
                    uint64_t far = far_distance(s, d);
                    if (far > s.f.window) {
                        fail(r, DATA_MALFORMED, "distance %llu beyond the %u-byte window",
                             static_cast<unsigned long long>(far), s.f.window);
                        s.out = out;
                        return STEP_FAULT;
                    }
                    copy_fast(out, static_cast<size_t>(far), length);
                    s.out = out + length;
                    return STEP_ON;
                }
                copy_fast(out, distance, length);
                out += length;
                if (--k == 0) break;
                bits |= load_be64(in) >> (nbits & 63);
                in += (~nbits & 63) >> 3;
                nbits |= 56;
                e = s.lit_table[bits >> (64 - LIT_BITS)];
                continue;
            }
            // A literal or a whole command from a subtable: on as any other.
            // (Its bits and the subtable's prefix leave enough for the next look-up.)
        }
        // One command, literal or match, and no branch between the two.
        const PositionInfo &p = s.pos_info[static_cast<uint8_t>(e >> POS_SHIFT)];
        // The extra bits are the last of the entry's; where it has none the mask is 0.
        const size_t distance = p.least + (bits >> (-e & 63) & p.mask);
        // The entry is its own shift count; nbits takes all of it, and only
        // its low 6 bits are ever read (they are exact): the mask that makes
        // the count would add a cycle to the chain that each command waits on.
        bits <<= e & 63;
        nbits -= e;
        // A literal's distance is LITERAL_DISTANCE: it never takes the branch.
        if (__builtin_expect(distance < 16, 0)) {
            copy_fast(out, distance, e >> ADV_SHIFT);
        } else {
            const uint8_t *from = out - distance;
            copy16(out, from);
            copy16(out + 16, from + 16);
            out[e & MATCH] = static_cast<uint8_t>(e >> 16);
        }
        out += e >> ADV_SHIFT;
        e = s.lit_table[bits >> (64 - LIT_BITS)];
        if (--k == 0) break;
        bits |= load_be64(in) >> (nbits & 63);
        in += (~nbits & 63) >> 3;
        nbits |= 56;
    }
    s.bits = bits;
    s.nbits = nbits & 63;
    s.pos = in;
    s.out = out;
    steps = 0;
    return STEP_ON;
}

// One command in the plain loop, every bound checked; the caller made room
// for the longest match.
Step run_slow(HuffmanState &s, unsigned &count, DataResult &r) {
    refill_slow(s);  // 56 bits or more: enough for a command but the extra bits of a FAR position
    uint64_t &bits = s.bits;
    unsigned &nbits = s.nbits;
    uint32_t e = look_up(s.lit_table, LIT_BITS, LIT_SUB, bits, nbits);
    --count;
    // A command whose bits run past the input is made of padding: none of
    // its bytes is the entry's.
    if (!(e & MATCH)) {
        consume(bits, nbits, e & TOTAL);
        if (ran_out(s)) return STEP_SHORT;
        *s.out++ = static_cast<uint8_t>(e >> 16);
        --s.left;
        return STEP_ON;
    }
    unsigned total = e & TOTAL, length;
    uint64_t distance;
    if (!(e & RARE)) {
        length = e >> ADV_SHIFT;
        const PositionInfo &p = s.pos_info[e >> POS_SHIFT & 63];
        distance = p.least + (top_bits(bits, total) & p.mask);
        consume(bits, nbits, total);
    } else {
        length = (e >> APART_LENGTH_SHIFT & 1023) + extra_bits(bits, total, e >> POS_SHIFT & 63);
        consume(bits, nbits, total);
        uint32_t d = look_up(s.pos_table, POS_BITS, SUB, bits, nbits);
        distance = (d >> 13) + extra_value(bits, d);
        consume(bits, nbits, d & TOTAL);
        if (d & FAR) distance = far_distance(s, d);
    }
    if (ran_out(s)) return STEP_SHORT;
    if (distance > s.f.window) {
        fail(r, DATA_MALFORMED, "distance %llu beyond the %u-byte window", static_cast<unsigned long long>(distance),
             s.f.window);
        return STEP_FAULT;
    }
    if (length > s.left) {
        fail(r, DATA_MALFORMED, "match runs past the original size");
        return STEP_FAULT;
    }
    copy_plain(s.out, static_cast<size_t>(distance), length);
    s.out += length;
    s.left -= length;
    return STEP_ON;
}

// --- Blocks taken whole --------------------------------------------------

// Fills n bytes at `to` with the pattern of `period` bytes over and over:
// copies that double in size, no byte written alone.
void fill_run(uint8_t *to, const uint8_t *pattern, unsigned period, size_t n) {
    if (period == 1) {
        memset(to, pattern[0], n);
        return;
    }
    size_t done = n < period ? n : period;
    memcpy(to, pattern, done);
    for (size_t c; done < n; done += c) {  // a whole number of periods from the first
        c = done < n - done ? done : n - done;
        memcpy(to + done, to, c);
    }
}

// Writes n bytes of a run at s.out: the bytes before s.out, `period` back,
// over and over (that is, the pattern from its first byte), handing the span
// on and sliding the window as it fills. counted: their CRC is taken already,
// so that they are not handed on.
void write_run(HuffmanState &s, const DataSink *out, DataResult &r, const uint8_t *pattern, unsigned period,
               uint64_t n, bool counted) {
    unsigned phase = 0;
    while (n) {
        if (counted) s.flushed = s.out;
        if (s.out_end - s.out < static_cast<ptrdiff_t>(FAST_ROOM)) slide(s, out, r);
        size_t room = static_cast<size_t>(s.out_end - s.out), k = n < room ? static_cast<size_t>(n) : room;
        uint8_t from[4];
        for (unsigned i = 0; i < period; ++i) from[i] = pattern[(phase + i) % period];
        fill_run(s.out, from, period, k);
        phase = static_cast<unsigned>((phase + k) % period);
        s.out += k;
        n -= k;
    }
    if (counted) s.flushed = s.out;
}

// A block whose commands take no bits: its literal/length code is one
// literal, or one length without extra bits and its position code one
// position without extra bits. Every command then makes the same bytes, and
// the block makes a run: of the literal, or of the last 1 to 4 bytes before
// it. *length: the bytes of a command; *period: the run's.
bool takes_no_bits(const HuffmanState &s, unsigned *length, unsigned *period) {
    if (s.lit_single < 0) return false;
    unsigned c = static_cast<unsigned>(s.lit_single);
    if (c < 256) {
        *length = *period = 1;
        return true;
    }
    uint32_t e = s.lit_payload[c];
    if (s.pos_single < 0 || (e & RARE && e >> POS_SHIFT & 63)) return false;  // a length with extra bits
    uint32_t p = s.pos_payload[s.pos_single];
    if (p & FAR || p >> 8 & 31) return false;  // a position with extra bits
    *length = e & RARE ? e >> APART_LENGTH_SHIFT & 1023 : e >> ADV_SHIFT;
    *period = p >> 13;
    return true;
}

// Takes a block of commands of no bits whole: the bytes of as many of its
// commands as the original size holds, as a run, and a fault where the next
// would run past it. Without a sink not every byte of the run is written:
// its CRC is combined in O(log n), and only what the window must hold is
// written (at most the window's length, or where the window holds the same
// run already, the bytes that move its phase on). With one, all are, in
// large copies. Either way the result is the plain loop's, command for command.
Step run_free_block(HuffmanState &s, unsigned &count, unsigned length, unsigned period, const DataSink *out,
                    DataResult &r) {
    uint64_t commands = s.left / length < count ? s.left / length : count;
    uint64_t n = commands * length;
    bool past = commands < count && n < s.left;
    // The pattern, of the run's own period: the least that divides the
    // distance and repeats it (zeros copied from 2 back are a run of 1).
    uint8_t pattern[4];
    if (s.lit_single < 256) {
        pattern[0] = static_cast<uint8_t>(s.lit_single);
    } else {
        memcpy(pattern, s.out - period, period);
        for (unsigned d = 1; d < period; ++d) {
            bool repeats = period % d == 0;
            for (unsigned i = d; repeats && i < period; ++i) repeats = pattern[i] == pattern[i - d];
            if (repeats) {
                period = d;
                break;
            }
        }
    }
    const uint64_t w = s.f.window;
    // The window holds the same run already: the last block taken whole made
    // it, nothing was made since, and this one goes on with it.
    bool continues = s.run_left == s.left && s.run_length >= w && period % s.run_period == 0 &&
                     s.out[-1] == pattern[period - 1];
    if (out) {
        write_run(s, out, r, pattern, period, n, false);
    } else if (n) {
        // The CRC of the whole run at once, then what the window must hold at
        // the end: the run's last bytes, its whole length of them, at the
        // phase the run ends in. Where the window holds the same run already,
        // only the bytes that move its phase on are written.
        flush(s, out, r);
        r.crc = crc16_repeat(r.crc, pattern, period, n);
        r.produced += n;
        if (continues) {
            write_run(s, out, r, pattern, period, n % period, true);
        } else if (n >= w) {
            uint8_t from[4];
            for (unsigned i = 0; i < period; ++i) from[i] = pattern[(n - w + i) % period];
            fill_run(s.out_base - w, from, period, static_cast<size_t>(w));
            s.out = s.flushed = s.clean_from = s.out_base;
        } else {
            write_run(s, out, r, pattern, period, n, true);
        }
    }
    s.run_length = continues ? s.run_length + n : n;
    s.run_period = period;
    s.left -= n;
    s.run_left = s.left;
    count -= static_cast<unsigned>(commands);
    if (past) {
        --count;
        fail(r, DATA_MALFORMED, "match runs past the original size");
        return STEP_FAULT;
    }
    return STEP_ON;
}

}  // namespace

void decode_huffman(HuffmanState &s, Method method, const DataSource &in, uint64_t original_size,
                    const DataSink *out, DataResult &r) {
    r.check = DATA_OK;
    if (original_size == 0) return;
    if (!format_of(method, s.f)) {
        r.check = DATA_NOT_CHECKED;
        return;
    }
    make_payloads(s);
    s.source = &in;
    s.pos = s.end = s.in_buffer;
    s.source_done = s.read_error = false;
    s.loaded = 0;
    s.bits = 0;
    s.nbits = 0;
    s.phantom = 0;

    const size_t w = s.f.window;
    if (s.clean_from > s.out_base - w) {  // the window starts as spaces
        memset(s.out_base - w, ' ', static_cast<size_t>(s.clean_from - (s.out_base - w)));
        s.clean_from = s.out_base - w;
    }
    size_t span = w * 2 > MAX_SPAN ? MAX_SPAN : w * 2 < 131072 ? 131072 : w * 2;
    s.out = s.flushed = s.out_base;
    s.out_end = s.out_base + span;
    s.left = original_size;
    s.run_left = ~0ull;

    const size_t max_match = s.f.lhark ? MAX_MATCH : 256;
    unsigned count = 0;
    bool ok = true;
    while (s.left) {
        if (count == 0) {
            if (ran_out(s) || s.read_error) break;
            if (!read_block(s, count, r)) {
                ok = false;
                break;
            }
            unsigned length, period;
            if (!s.plain && !ran_out(s) && !s.read_error && takes_no_bits(s, &length, &period)) {
                if (run_free_block(s, count, length, period, out, r) == STEP_FAULT) {
                    ok = false;
                    break;
                }
                continue;
            }
        }
        if (s.out_end - s.out < static_cast<ptrdiff_t>(FAST_ROOM)) slide(s, out, r);
        if (s.end - s.pos < 8 && !s.source_done) top_up(s);
        // The commands that the input, the room and the bytes still to be made hold.
        size_t room = static_cast<size_t>(s.out_end - s.out);
        if (room > s.left) room = static_cast<size_t>(s.left);
        size_t steps = s.end - s.pos < 8 ? 0 : static_cast<size_t>(s.end - s.pos - 8) / 8 + 1;
        if (steps > room / max_match) steps = room / max_match;
        if (steps > count) steps = count;
        if (s.plain) steps = 0;
        if (steps) {
            uint8_t *before = s.out;
            unsigned asked = static_cast<unsigned>(steps), left_over = asked;
            Step step = run_fast(s, left_over, r);
            count -= asked - left_over;
            s.left -= static_cast<uint64_t>(s.out - before);
            if (step == STEP_FAULT) {
                ok = false;
                break;
            }
            continue;
        }
        Step step = run_slow(s, count, r);
        if (step == STEP_SHORT) break;
        if (step == STEP_FAULT) {
            ok = false;
            break;
        }
        if (ran_out(s) || s.read_error) break;
    }
    flush(s, out, r);
    // The bits taken: every byte loaded, less those still in the input
    // buffer and the stream's bits still in the bit buffer (the zero bits
    // added beyond the input are no byte of it).
    uint64_t unread_bits = static_cast<uint64_t>(s.end - s.pos) * 8 + (s.nbits > s.phantom ? s.nbits - s.phantom : 0);
    uint64_t taken_bits = s.loaded * 8 > unread_bits ? s.loaded * 8 - unread_bits : 0;
    r.used = (taken_bits + 7) / 8;
    r.commands_left = count;
    if (s.read_error) {
        fail(r, DATA_SHORT, "%s", unreadable_text);
    } else if (ran_out(s)) {
        fail(r, DATA_SHORT, "compressed data ends early");
    } else if (ok && s.left) {
        fail(r, DATA_SHORT, "compressed data ends early");
    }
}
