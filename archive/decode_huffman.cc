// -lh4- to -lh7-, -lhx- and LHARK's format: blocks of static Huffman codes.
//
// Speed comes from three things. A code is decoded by one look-up of the next
// few bits in a table whose entry holds the symbol's length and everything the
// loop needs next (literal or match, the match length, the position's extra
// bits and base); the rare longer codes take a second look-up in a subtable.
// The bits come from a 64-bit buffer that is filled a whole word at a time
// while at least 8 input bytes are left, so that one fill per command is
// enough. And a fast loop runs only while the input, the output room and the
// bytes still to be made hold the longest command, so that no step of it
// checks a bound; everything at the edges takes the plain loop, which checks
// every bit and every byte.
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

// Table entries. Bits 0-5: the bits the entry consumes: its code's length,
// and for a match length or a position also its extra bits (the value is
// taken from the bits before they are consumed). Bit 6, SUB: the entry points
// to a subtable (its index in bits 16-31) and consumes the bits looked up.
// Bit 7: MATCH in the literal/length table, FAR in the position table (a
// position some of whose distances lie beyond the window: its extra bits are
// read apart, and its symbol stands in bits 13-31). Bits 8-12: the number of
// extra bits. Bits 16-31 of a literal/length entry: the literal byte or the
// least match length; bits 13-31 of a position entry: its least distance.
const uint32_t LENGTH_MASK = 63;
const uint32_t SUB = 1u << 6;
const uint32_t MATCH = 1u << 7;
const uint32_t FAR = 1u << 7;

// Bits looked up at once in each table; longer codes take a subtable of the
// remaining 16 - bits bits.
const unsigned LIT_BITS = 10;
const unsigned POS_BITS = 10;
const unsigned TEMP_BITS = 8;

constexpr unsigned table_size(unsigned bits, unsigned symbols) {
    // A subtable serves one prefix of `bits` bits that begins at least two
    // longer codes (a complete code's subtree has two leaves or none).
    return (1u << bits) + symbols / 2 * (1u << (MAX_CODE - bits));
}

const size_t IN_SIZE = 65536 + 64;  // reads of 64 KiB and more bypass the file layer's block
const size_t SLACK = 32;            // what a copy of whole words may write beyond its end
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

// The value of an entry's extra bits: the low bits of the bits it consumes.
inline uint32_t extra_value(uint64_t bits, uint32_t e) {
    return top_bits(bits, e & LENGTH_MASK) & ~(~0u << (e >> 8 & 31));
}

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

    Format f;
    uint32_t lit_payload[NC], pos_payload[NP_MAX], temp_payload[NT];
    uint32_t lit_table[table_size(LIT_BITS, NC)];
    uint32_t pos_table[table_size(POS_BITS, NP_MAX)];
    uint32_t temp_table[table_size(TEMP_BITS, NT)];
    uint8_t lengths[NC];
    uint16_t sorted[NC];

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
    return s;
}

void huffman_state_free(HuffmanState *s) { delete s; }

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

inline unsigned getbits(HuffmanState &s, unsigned n) {
    if (s.nbits < n) refill_slow(s);
    unsigned v = top_bits(s.bits, n);
    s.bits <<= n;
    s.nbits -= n;
    return v;
}

// The next symbol of a table whose main part looks up `bits` bits.
inline uint32_t decode_slow(HuffmanState &s, const uint32_t *table, unsigned bits) {
    if (s.nbits < MAX_CODE) refill_slow(s);
    uint32_t e = table[top_bits(s.bits, bits)];
    if (e & SUB) {
        s.bits <<= bits;
        s.nbits -= bits;
        e = table[(e >> 16) + top_bits(s.bits, MAX_CODE - bits)];
    }
    s.bits <<= e & LENGTH_MASK;
    s.nbits -= e & LENGTH_MASK;
    return e;
}

// --- Tables --------------------------------------------------------------

// Builds the look-up table of a canonical code from its lengths: each entry
// is the symbol's payload plus the bits its code takes. False (with r's
// detail) for a code that is not complete or has no symbol.
bool build_table(HuffmanState &s, const uint8_t *lengths, unsigned n, const uint32_t *payload, unsigned bits,
                 uint32_t *table, const char *name, DataResult &r) {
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
    // The symbols by length, then by symbol: the order of their codes.
    unsigned offset[MAX_CODE + 2];
    offset[1] = 0;
    for (unsigned len = 1; len <= MAX_CODE; ++len) offset[len + 1] = offset[len] + count[len];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i]) s.sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    unsigned used = offset[MAX_CODE + 1];

    const unsigned sub_bits = MAX_CODE - bits;
    uint32_t code = 0;  // the code of the next symbol, in its own length
    unsigned len = 1;
    while (!count[len]) ++len;
    unsigned in_length = 0;  // codes of length len given so far
    unsigned sub_next = 1u << bits, prefix = ~0u, sub_at = 0;
    for (unsigned k = 0; k < used; ++k) {
        while (in_length == count[len]) {  // on to the next length that has codes
            code <<= 1;
            ++len;
            in_length = 0;
        }
        uint32_t e = payload[s.sorted[k]];
        if (len <= bits) {
            uint32_t *to = table + (code << (bits - len));
            for (uint32_t i = 0, fill = 1u << (bits - len); i < fill; ++i) to[i] = e + len;
        } else {
            if (code >> (len - bits) != prefix) {  // the first code of a new prefix
                prefix = code >> (len - bits);
                sub_at = sub_next;
                sub_next += 1u << sub_bits;
                table[prefix] = SUB | sub_at << 16 | bits;
            }
            uint32_t low = code & ((1u << (len - bits)) - 1);
            uint32_t *to = table + sub_at + (low << (MAX_CODE - len));
            for (uint32_t i = 0, fill = 1u << (MAX_CODE - len); i < fill; ++i) to[i] = e + (len - bits);
        }
        ++code;
        ++in_length;
    }
    return true;
}

// A table of one symbol that takes no bits.
void single_table(const uint32_t payload, unsigned bits, uint32_t *table) {
    for (uint32_t i = 0; i < 1u << bits; ++i) table[i] = payload;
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

// The code-length table (skip_at 3) or the position table (no skip): a
// count, then that many lengths, or with a count of 0 one symbol of no bits.
bool read_small_table(HuffmanState &s, unsigned symbols, unsigned count_bits, bool skip, const uint32_t *payload,
                      unsigned bits, uint32_t *table, const char *name, DataResult &r) {
    unsigned n = getbits(s, count_bits);
    if (n == 0) {
        unsigned c = getbits(s, count_bits);
        if (c >= symbols) {
            fail(r, DATA_MALFORMED, "%s table's single symbol is %u of %u", name, c, symbols);
            return false;
        }
        single_table(payload[c], bits, table);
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
    memset(lengths + n, 0, symbols - n);
    return build_table(s, lengths, symbols, payload, bits, table, name, r);
}

// The literal/length table: a count, then lengths sent as symbols of the
// code-length table, or with a count of 0 one symbol of no bits.
bool read_literal_table(HuffmanState &s, DataResult &r) {
    const unsigned symbols = s.f.nc;
    unsigned n = getbits(s, 9);
    if (n == 0) {
        unsigned c = getbits(s, 9);
        if (c >= symbols) {
            fail(r, DATA_MALFORMED, "literal table's single symbol is %u of %u", c, symbols);
            return false;
        }
        single_table(s.lit_payload[c], LIT_BITS, s.lit_table);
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
    memset(lengths + n, 0, symbols - n);
    return build_table(s, lengths, symbols, s.lit_payload, LIT_BITS, s.lit_table, "literal", r);
}

// A block's head: its command count and its three tables. 0 when the block
// can be decoded, else the count is left 0 and r says why.
bool read_block(HuffmanState &s, unsigned &count, DataResult &r) {
    count = getbits(s, 16);
    if (count == 0) {
        fail(r, DATA_MALFORMED, "a block of 0 commands");
        return false;
    }
    if (!read_small_table(s, NT, 5, true, s.temp_payload, TEMP_BITS, s.temp_table, "code-length", r)) return false;
    if (!read_literal_table(s, r)) return false;
    return read_small_table(s, s.f.np, s.f.pbit, false, s.pos_payload, POS_BITS, s.pos_table, "position", r);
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
    for (unsigned c = 0; c < 256; ++c) s.lit_payload[c] = c << 16;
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
        s.lit_payload[c] = length << 16 | extra << 8 | MATCH | extra;
    }
    for (unsigned p = 0; p < f.np; ++p) {
        unsigned extra;
        uint64_t base = position_base(f, p, &extra);
        // A symbol with a distance beyond the window (base + 1 + 2^extra - 1)
        // is taken apart by the slow path.
        if (base + (1ull << extra) > f.window) {
            s.pos_payload[p] = p << 13 | extra << 8 | FAR;
        } else {
            s.pos_payload[p] = static_cast<uint32_t>(base + 1) << 13 | extra << 8 | extra;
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

// The same in whole words, writing up to SLACK bytes beyond the end: a word
// is copied whole where it cannot overlap its source.
inline void copy_fast(uint8_t *to, size_t distance, unsigned length) {
    const uint8_t *from = to - distance;
    uint8_t *end = to + length;
    if (distance >= 16) {
        do {
            memcpy(to, from, 16);
            to += 16;
            from += 16;
        } while (to < end);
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

inline void consume(uint64_t &bits, unsigned &nbits, unsigned n) {
    bits <<= n;
    nbits -= n;
}

// The fast loop: `steps` commands (at least 1) of the current block, a
// number that the input, the output room and the bytes still to be made all
// hold (the caller counts 8 input bytes and max_match output bytes a
// command), so that no step checks a bound. Returns the steps not taken when
// it stops early, after a FAR position.
//
// After each fill the bit buffer holds 64 bits of the stream (nbits counts
// the whole bytes of them), and a command takes at most 52 of them (a 16-bit
// code, 6 extra bits of a length, a 16-bit code and 14 extra bits of a
// position), so the next command's entry can be looked up before the next
// fill: the look-up and the fill overlap instead of waiting for each other.
template <bool Lhark>
Step run_fast(HuffmanState &s, unsigned &steps, DataResult &r) {
    uint64_t bits = s.bits;
    unsigned nbits = s.nbits;
    const uint8_t *in = s.pos;
    uint8_t *out = s.out;
    const uint32_t *const lit = s.lit_table, *const pos = s.pos_table;
    unsigned k = steps;

    bits |= load_be64(in) >> nbits;
    in += (63 - nbits) >> 3;
    nbits |= 56;
    uint32_t e = lit[bits >> (64 - LIT_BITS)];
    for (;;) {
        if (e & SUB) {
            consume(bits, nbits, LIT_BITS);
            e = lit[(e >> 16) + (bits >> (64 - (MAX_CODE - LIT_BITS)))];
        }
        if (!(e & MATCH)) {
            consume(bits, nbits, e & LENGTH_MASK);
            *out++ = static_cast<uint8_t>(e >> 16);
            e = lit[bits >> (64 - LIT_BITS)];
        } else {
            unsigned length = e >> 16;
            if (Lhark) length += extra_value(bits, e);
            consume(bits, nbits, e & LENGTH_MASK);
            uint32_t d = pos[bits >> (64 - POS_BITS)];
            if (d & SUB) {
                consume(bits, nbits, POS_BITS);
                d = pos[(d >> 16) + (bits >> (64 - (MAX_CODE - POS_BITS)))];
            }
            size_t distance = (d >> 13) + extra_value(bits, d);
            consume(bits, nbits, d & LENGTH_MASK);
            if (d & FAR) {  // rare: the slow path reads the extra bits, and the loop ends after the copy
                s.bits = bits;
                s.nbits = nbits;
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
            e = lit[bits >> (64 - LIT_BITS)];
            copy_fast(out, distance, length);
            out += length;
        }
        if (--k == 0) break;
        bits |= load_be64(in) >> nbits;
        in += (63 - nbits) >> 3;
        nbits |= 56;
    }
    s.bits = bits;
    s.nbits = nbits;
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
    uint32_t e = s.lit_table[bits >> (64 - LIT_BITS)];
    if (e & SUB) {
        consume(bits, nbits, LIT_BITS);
        e = s.lit_table[(e >> 16) + (bits >> (64 - (MAX_CODE - LIT_BITS)))];
    }
    --count;
    // A command whose bits run past the input is made of padding: none of
    // its bytes is the entry's.
    if (!(e & MATCH)) {
        consume(bits, nbits, e & LENGTH_MASK);
        if (ran_out(s)) return STEP_SHORT;
        *s.out++ = static_cast<uint8_t>(e >> 16);
        --s.left;
        return STEP_ON;
    }
    unsigned length = (e >> 16) + extra_value(bits, e);
    consume(bits, nbits, e & LENGTH_MASK);
    uint32_t d = s.pos_table[bits >> (64 - POS_BITS)];
    if (d & SUB) {
        consume(bits, nbits, POS_BITS);
        d = s.pos_table[(d >> 16) + (bits >> (64 - (MAX_CODE - POS_BITS)))];
    }
    uint64_t distance = (d >> 13) + extra_value(bits, d);
    consume(bits, nbits, d & LENGTH_MASK);
    if (d & FAR) distance = far_distance(s, d);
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
        }
        if (s.out_end - s.out < static_cast<ptrdiff_t>(FAST_ROOM)) slide(s, out, r);
        if (s.end - s.pos < 8 && !s.source_done) top_up(s);
        // The commands that the input, the room and the bytes still to be made hold.
        size_t room = static_cast<size_t>(s.out_end - s.out);
        if (room > s.left) room = static_cast<size_t>(s.left);
        size_t steps = s.end - s.pos < 8 ? 0 : static_cast<size_t>(s.end - s.pos - 8) / 8 + 1;
        if (steps > room / max_match) steps = room / max_match;
        if (steps > count) steps = count;
        if (steps) {
            uint8_t *before = s.out;
            unsigned asked = static_cast<unsigned>(steps), left_over = asked;
            Step step = s.f.lhark ? run_fast<true>(s, left_over, r) : run_fast<false>(s, left_over, r);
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
