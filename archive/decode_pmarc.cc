// PMarc's methods: -pm1- (PMarc 1, fixed codes) and -pm2- (PMarc 2, codes
// sent in the stream). Bits are read most significant first.
//
// Both send a literal as an index into a list of the 256 byte values kept in
// the order of their last use (RecencyList), and every output byte, a
// copy's too, moves to its front. Copies name a distance back.
//
// -pm1-: 5 bits choose one of 32 fixed codes for a literal's class; then
// commands. 0: a copy. 1: a run of 1 to 216 literals, and after a run shorter
// than 216 a copy at once, with no command bit. A copy's kind, its length
// and its offset are fixed codes, some of whose fields widen as the output
// grows; a copy never reaches before the first byte.
//
// -pm2-: after one bit that nobody reads, a code tree (up to 29 meaningful
// symbols: 8 literal classes, copy lengths) and an offset tree are sent at
// the start and at fixed output counts (read_step); an 8 KiB window that
// starts as spaces.
//
// Both stop at the original size wherever they are: in a run, or inside a
// copy, which is then cut.
#include <new>

#include "archive/decoders.h"
#include "archive/lz_window.h"
#include "archive/lzh_stream.h"
#include "archive/recency_list.h"

namespace {

constexpr size_t PM1_REACH = 2624 + 8192;  // the farthest a -pm1- copy reaches back
constexpr size_t PM2_WINDOW = 8192;
constexpr size_t LONGEST = 256;            // the longest copy of either method
constexpr size_t SPAN = 1 << 16;
constexpr size_t ROOM = LONGEST + 16;
constexpr size_t INPUT = 1 << 16;

// --- The list of byte values in the order of their last use ------------

// Index 0 first: space and the rest of ASCII, the control bytes, then 0xA0
// to 0xDF, 0x80 to 0x9F and 0xE0 to 0xFF.
struct ListStart {
    uint8_t order[256];
    ListStart() {
        int at = 0;
        for (int v = 0x20; v < 0x80; ++v) order[at++] = static_cast<uint8_t>(v);
        for (int v = 0x00; v < 0x20; ++v) order[at++] = static_cast<uint8_t>(v);
        for (int v = 0xA0; v < 0xE0; ++v) order[at++] = static_cast<uint8_t>(v);
        for (int v = 0x80; v < 0xA0; ++v) order[at++] = static_cast<uint8_t>(v);
        for (int v = 0xE0; v < 0x100; ++v) order[at++] = static_cast<uint8_t>(v);
    }
};
const ListStart list_start;

// --- -pm2-'s codes -------------------------------------------------------

constexpr unsigned MAX_SYMBOLS = 32;  // the code tree's count field has 5 bits
constexpr unsigned MAX_LENGTH = 31;
constexpr unsigned LOOK = 10;         // bits looked up at once; longer codes are walked a bit a time
constexpr uint16_t LONG = 0xFF00;     // a table entry whose code is longer than LOOK bits

// A canonical prefix code of up to 32 symbols: a table of the next LOOK
// bits (entry: the symbol, and its code's length above it), and for the
// longer codes their counts by length.
struct SmallCode {
    uint16_t table[1u << LOOK];
    unsigned longest;
    uint32_t first[MAX_LENGTH + 2];   // the first code of each length
    uint8_t offset[MAX_LENGTH + 2];   // where each length's symbols begin in sorted
    uint8_t count[MAX_LENGTH + 1];
    uint8_t sorted[MAX_SYMBOLS];
};

// A code of one symbol, which takes no bits.
void single_code(SmallCode &c, unsigned symbol) {
    for (uint16_t &e : c.table) e = static_cast<uint16_t>(symbol);
    c.longest = 0;
}

// The canonical code of the lengths (0: the symbol is unused): shortest
// first, then in symbol order. False, with r's detail, for a code that is
// not complete or has no symbol.
bool build_code(SmallCode &c, const uint8_t *lengths, unsigned n, const char *name, DataResult &r) {
    memset(c.count, 0, sizeof c.count);
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > MAX_LENGTH) {
            fail(r, DATA_MALFORMED, "%s has a code of %u bits", name, lengths[i]);
            return false;
        }
        c.count[lengths[i]]++;
    }
    c.count[0] = 0;
    uint64_t sum = 0;  // the Kraft sum in units of 2^-31
    for (unsigned len = 1; len <= MAX_LENGTH; ++len) sum += static_cast<uint64_t>(c.count[len]) << (MAX_LENGTH - len);
    if (sum == 0) {
        fail(r, DATA_MALFORMED, "%s has no used symbol", name);
        return false;
    }
    if (sum != 1ull << MAX_LENGTH) {
        fail(r, DATA_MALFORMED, "%s is %s", name, sum > 1ull << MAX_LENGTH ? "oversubscribed" : "incomplete");
        return false;
    }
    uint32_t code = 0;
    unsigned at = 0;
    c.longest = 0;
    for (unsigned len = 1; len <= MAX_LENGTH; ++len) {
        c.first[len] = code;
        c.offset[len] = static_cast<uint8_t>(at);
        at += c.count[len];
        code = (code + c.count[len]) << 1;
        if (c.count[len]) c.longest = len;
    }
    uint8_t next[MAX_LENGTH + 1];
    memcpy(next, c.offset, sizeof next);
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i]) c.sorted[next[lengths[i]]++] = static_cast<uint8_t>(i);
    for (unsigned len = 1; len <= c.longest; ++len)
        for (unsigned k = 0; k < c.count[len]; ++k) {
            uint32_t word = c.first[len] + k;
            uint16_t symbol = c.sorted[c.offset[len] + k];
            if (len <= LOOK) {
                for (uint32_t i = word << (LOOK - len), e = (word + 1) << (LOOK - len); i < e; ++i)
                    c.table[i] = static_cast<uint16_t>(symbol | len << 8);
            } else {
                c.table[word >> (len - LOOK)] = LONG;
            }
        }
    return true;
}

// The next symbol of a code; the caller made sure of 32 bits in the buffer.
inline unsigned decode_symbol(const SmallCode &c, BitInput &b) {
    uint16_t e = c.table[b.peek(LOOK)];
    if (e != LONG) {
        b.skip(e >> 8);
        return e & 0xFF;
    }
    // A code of more than LOOK bits: the first length whose codes hold the prefix.
    for (unsigned len = LOOK + 1;; ++len) {
        uint32_t word = b.peek(len) - c.first[len];
        if (word < c.count[len]) {
            b.skip(len);
            return c.sorted[c.offset[len] + word];
        }
    }
}

// Literal classes of the code tree (symbols 0 to 7): the least list index,
// and the extra bits that are added to it.
const uint8_t literal_base[8] = {0, 8, 16, 32, 64, 96, 128, 192};
const uint8_t literal_bits[8] = {3, 3, 4, 5, 5, 5, 6, 6};
// Long copies (symbols 23 to 27): the least length and the extra bits.
const uint16_t long_base[5] = {17, 25, 33, 65, 129};
const uint8_t long_bits[5] = {3, 3, 5, 6, 7};

}  // namespace

struct PmarcState {
    RecencyList list;
    SmallCode code, offsets;
    uint8_t input[INPUT];
    uint8_t window[PM1_REACH + SPAN + ROOM];
};

PmarcState *pmarc_state_new() { return new (std::nothrow) PmarcState; }
void pmarc_state_free(PmarcState *s) { delete s; }

namespace {

// The end of every decode: what is left goes out, and the result is told.
void finish(LzWindow &w, const BitInput &b, uint64_t n, uint64_t original_size, const DataSink *out, DataResult &r) {
    w.finish(r, out);
    if (r.check == DATA_MALFORMED) return;
    if (n < original_size)
        return fail(r, DATA_SHORT, "%s", b.read_error ? unreadable_text : "compressed data ends early");
    r.used = b.used();
    r.check = DATA_OK;
}

// The window, and the list that takes in the bytes made since it was last
// looked at: at a literal, and before they leave the window.
struct Output {
    LzWindow w;
    RecencyList &list;
    const uint8_t *taken_in;  // the list knows the bytes before this one

    Output(PmarcState &s, size_t history) : list(s.list) {
        w.start(s.window + PM1_REACH - history, history, SPAN);
        list.reset(list_start.order);
        taken_in = w.out;
    }
    void make_room(DataResult &r, const DataSink *sink) {
        if (w.out < w.limit) return;
        list.catch_up(taken_in, w.out);
        w.slide(r, sink);
        taken_in = w.out;
    }
    /// The byte at index i of the list.
    void literal(unsigned i) {
        list.catch_up(taken_in, w.out);
        *w.out++ = list.take(i);
        taken_in = w.out;
    }
    void copy(size_t distance, size_t length) {
        // A copy longer than its distance repeats its bytes: only the last
        // `distance` of them are a value's last use. Where that leaves many
        // out, the list takes in what came before, and then only those.
        if (length >= distance + 32) {
            list.catch_up(taken_in, w.out);
            taken_in = w.out + length - distance;
        }
        copy_match(w.out, distance, length);
        w.out += length;
    }
};

// A fault found in bits that ran past the end is the data ending early.
void malformed_unless_short(const BitInput &b, DataResult &r) {
    if (b.overrun()) {
        r.check = DATA_SHORT;
        r.detail[0] = '\0';
    }
}

// --- -pm2- ---------------------------------------------------------------

struct Pm2Trees {
    unsigned symbols = 0, base = 0;  // the code tree's count B and base length D
    bool have_offsets = false;
    uint64_t next_step = 0;          // the output count at which the next tables are read
};

// A code tree: 5 bits B, 3 bits D; D = 0: the one symbol B - 1; else 3 bits
// W and B fields of W bits, x > 0 giving a length of x - 1 + D.
bool read_code_tree(PmarcState &s, BitInput &b, Pm2Trees &t, DataResult &r) {
    t.symbols = b.take(5);
    t.base = b.take(3);
    if (t.base == 0) {
        if (t.symbols == 0) {
            fail(r, DATA_MALFORMED, "code tree of one symbol, numbered -1");
            return false;
        }
        single_code(s.code, t.symbols - 1);
        return true;
    }
    unsigned width = b.take(3);
    uint8_t lengths[MAX_SYMBOLS];
    for (unsigned i = 0; i < t.symbols; ++i) {
        unsigned x = width ? b.take(width) : 0;
        lengths[i] = static_cast<uint8_t>(x ? x - 1 + t.base : 0);
    }
    return build_code(s.code, lengths, t.symbols, "code tree", r);
}

// An offset tree of n lengths of 3 bits, when the code tree can use one:
// one used symbol takes no bits; none keeps the tree before.
bool read_offset_tree(PmarcState &s, BitInput &b, Pm2Trees &t, unsigned n, DataResult &r) {
    if (t.symbols < 10 || (t.symbols == 29 && t.base == 0)) return true;  // not sent
    uint8_t lengths[8];
    unsigned used = 0, last = 0;
    for (unsigned i = 0; i < n; ++i) {
        lengths[i] = static_cast<uint8_t>(b.take(3));
        if (lengths[i]) {
            ++used;
            last = i;
        }
    }
    if (used == 0) return true;
    if (used == 1) single_code(s.offsets, last);
    else if (!build_code(s.offsets, lengths, n, "offset tree", r)) return false;
    t.have_offsets = true;
    return true;
}

// The tables due once the output has reached t.next_step.
bool read_step(PmarcState &s, BitInput &b, Pm2Trees &t, DataResult &r) {
    uint64_t step = t.next_step;
    if (step == 0) {
        t.next_step = 1024;
        return read_code_tree(s, b, t, r) && read_offset_tree(s, b, t, 5, r);
    }
    if (step < 4096) {
        t.next_step = step * 2;
        return read_offset_tree(s, b, t, step == 1024 ? 6 : 7, r);
    }
    t.next_step = step + 4096;
    bool new_code = b.take(1);
    if (new_code && !read_code_tree(s, b, t, r)) return false;
    if (step == 4096 || new_code) return read_offset_tree(s, b, t, 8, r);
    return true;
}

// A copy's offset: a symbol k of the offset tree; k = 0, 6 bits; else
// 2^(k+5) and k + 5 bits.
inline unsigned pm2_offset(PmarcState &s, BitInput &b) {
    unsigned k = decode_symbol(s.offsets, b);
    if (k == 0) return b.pull(6);
    return (1u << (k + 5)) + b.pull(k + 5);
}

// The bits of a -pm2- command are read without a check each: after its code
// the buffer holds 26 bits or more (7 extra bits of a length, 7 of an offset
// symbol, 12 of its extra bits).
constexpr int PM2_FIELD_BITS = 26;

void decode_pm2(PmarcState &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    BitInput b(in, s.input, static_cast<long>(INPUT));
    Output o(s, PM2_WINDOW);
    LzWindow &w = o.w;
    memset(w.buffer, ' ', PM2_WINDOW);
    Pm2Trees t;
    uint64_t n = 0;
    if (original_size) b.take(1);  // read by no decoder
    while (n < original_size) {
        while (n >= t.next_step)
            if (!read_step(s, b, t, r)) {
                malformed_unless_short(b, r);
                return finish(w, b, n, original_size, out, r);
            }
        o.make_room(r, out);
        if (b.count < 56) b.fill();
        unsigned symbol = decode_symbol(s.code, b);
        if (b.count < PM2_FIELD_BITS) b.fill();  // a code of more than 30 bits
        if (symbol < 8) {
            unsigned i = literal_base[symbol] + b.pull(literal_bits[symbol]);
            if (b.overrun()) break;
            o.literal(i);
            ++n;
            continue;
        }
        size_t length, distance;
        if (symbol == 8) {
            length = 2;
            distance = b.pull(6) + 1;
        } else if (symbol < 28) {
            length = symbol < 23 ? symbol - 6 : long_base[symbol - 23] + b.pull(long_bits[symbol - 23]);
            if (!t.have_offsets) {
                fail(r, DATA_MALFORMED, "a copy before any offset tree");
                malformed_unless_short(b, r);
                break;
            }
            distance = pm2_offset(s, b) + 1;
        } else if (symbol == 28) {
            length = 256;
            distance = 1;
        } else {
            fail(r, DATA_MALFORMED, "code tree symbol %u, which has no meaning", symbol);
            malformed_unless_short(b, r);
            break;
        }
        if (b.overrun()) break;
        if (length > original_size - n) length = static_cast<size_t>(original_size - n);
        o.copy(distance, length);
        n += length;
    }
    finish(w, b, n, original_size, out, r);
}

// --- -pm1- ---------------------------------------------------------------

// The 32 codes of a literal's class (0 to 5): each class's code words, "-"
// where the class cannot be sent, "a|b" where it has two words. Tree 31
// sends no bits: every literal is of class 0.
const char *const class_codes[32][6] = {
    {"0000", "0001", "001", "01", "10", "11"},      {"000", "001", "010", "10", "11", "011"},
    {"000", "001", "01", "10", "110", "111"},       {"00", "010", "011", "10", "110", "111"},
    {"00", "010", "10", "011", "110", "111"},       {"00", "010", "10", "11", "0110", "0111"},
    {"00", "01", "100", "101", "110", "111"},       {"00", "01", "100", "11", "1010", "1011"},
    {"00", "01", "10", "110", "1110", "1111"},      {"0", "1000", "101", "110", "111", "1001"},
    {"0", "1000", "101", "11", "10010", "10011"},   {"0", "1000", "1001", "101", "110", "111"},
    {"0", "100", "1010", "110", "111", "1011"},     {"0", "100", "101", "110", "1110", "1111"},
    {"0", "100", "11", "1010", "10110", "10111"},   {"0", "10", "1100", "1101", "1110", "1111"},
    {"0", "10", "110", "1110", "11110", "11111"},   {"-", "-", "01", "000|10", "001|11", "-"},
    {"00", "010", "10", "11", "011", "-"},          {"00", "01", "10", "110", "111", "-"},
    {"0", "1000", "101", "11", "1001", "-"},        {"0", "100", "101", "110", "111", "-"},
    {"0", "100", "11", "1010", "1011", "-"},        {"0", "10", "110", "1110", "1111", "-"},
    {"000", "001", "01", "1", "-", "-"},            {"00", "010", "1", "011", "-", "-"},
    {"00", "01", "10", "11", "-", "-"},             {"0", "100", "11", "101", "-", "-"},
    {"0", "10", "110", "111", "-", "-"},            {"0", "10", "11", "-", "-", "-"},
    {"0", "1", "-", "-", "-", "-"},                 {"", "-", "-", "-", "-", "-"},
};

// The codes above as tables of the next 5 bits: the class, and the code's
// length above it (every code is complete: each 5 bits begin a word).
struct ClassTables {
    uint8_t entry[32][32];
    ClassTables() {
        for (int t = 0; t < 32; ++t)
            for (int c = 0; c < 6; ++c)
                for (const char *w = class_codes[t][c]; *w != '-';) {
                    unsigned word = 0, len = 0;
                    for (; *w == '0' || *w == '1'; ++w, ++len) word = word << 1 | static_cast<unsigned>(*w - '0');
                    for (unsigned i = word << (5 - len); i < (word + 1) << (5 - len); ++i)
                        entry[t][i] = static_cast<uint8_t>(c | len << 4);
                    if (*w != '|') break;
                    ++w;
                }
    }
};
const ClassTables class_tables;

// A literal's class: the least list index and the extra bits.
const uint8_t class_base[6] = {0, 16, 32, 64, 128, 192};
const uint8_t class_bits[6] = {4, 4, 5, 6, 6, 6};

// The fields of a -pm1- command are read from the bit buffer without a
// check each: a command takes at most 35 bits (a command bit, 3 of a copy's
// kind, 18 of its length, 13 of its offset), and the loop fills the buffer
// to 48 before each.
constexpr int PM1_COMMAND_BITS = 48;

// A run of literals: 1 to 216.
unsigned run_length(BitInput &b) {
    unsigned x = b.pull(2);
    if (x < 3) return x + 1;
    unsigned y = b.pull(3);
    if (y < 7) return y + 4;
    unsigned z = b.pull(4);
    if (z < 14) return z + 11;
    return z == 14 ? 25 + b.pull(6) : 89 + b.pull(7);
}

// A long copy's length: 3 to 244.
unsigned copy_length(BitInput &b) {
    unsigned x = b.pull(2);
    if (x < 3) return 3 + x;
    unsigned y = b.pull(3);
    if (y < 5) return 6 + y;
    if (y == 5) return 11 + b.pull(2);
    if (y == 6) return 15 + b.pull(3);
    unsigned z = b.pull(6);
    if (z < 62) return 23 + z;
    return z == 62 ? 85 + b.pull(5) : 117 + b.pull(7);
}

// The width of an offset field that widens as the output n grows past each bound.
inline unsigned widening(uint64_t n, const uint16_t *bounds, unsigned count, unsigned least) {
    unsigned bits = least;
    for (unsigned i = 0; i < count && n >= bounds[i]; ++i) ++bits;
    return bits;
}

// Once 6,720 bytes are out every field of a copy has its widest form, and
// the codes are fixed: its kind in 3 bits at most, its length in 11 bits at
// most and extra bits, its offset in a width of its kind. Looked up, they
// take no branch of their own: this is most of a long stream's copies.
constexpr uint64_t PM1_WIDEST = 6720;

struct CopyCodes {
    uint8_t kind[8];        // by the next 3 bits: the kind, and the bits it takes above it
    uint16_t length[2048];  // by the next 11 bits: the least length, the bits taken (<< 8), the extra bits (<< 12)
    CopyCodes() {
        static const uint8_t kinds[8] = {0 | 3 << 4, 1 | 3 << 4, 4 | 2 << 4, 4 | 2 << 4,
                                         3 | 2 << 4, 3 | 2 << 4, 5 | 3 << 4, 2 | 3 << 4};
        memcpy(kind, kinds, sizeof kind);
        for (unsigned v = 0; v < 2048; ++v) {
            unsigned x = v >> 9, y = v >> 6 & 7, z = v & 63, least, taken, extra = 0;
            if (x < 3) least = 3 + x, taken = 2;
            else if (y < 5) least = 6 + y, taken = 5;
            else if (y < 7) least = y == 5 ? 11 : 15, taken = 5, extra = y == 5 ? 2 : 3;
            else if (z < 62) least = 23 + z, taken = 11;
            else least = z == 62 ? 85 : 117, taken = 11, extra = z == 62 ? 5 : 7;
            length[v] = static_cast<uint16_t>(least | taken << 8 | extra << 12);
        }
    }
};
const CopyCodes copy_codes;
const uint16_t widest_base[6] = {0, 64, 0, 64, 576, 2624};
const uint8_t widest_bits[6] = {6, 8, 6, 9, 11, 13};

// A copy after n bytes: its kind (some of whose bits are sent only once
// the output is long enough to need them), its length and its distance.
void pm1_copy(BitInput &b, uint64_t n, size_t &length, size_t &distance) {
    if (n >= PM1_WIDEST) {
        unsigned k = copy_codes.kind[b.peek(3)], kind = k & 7;
        b.skip(k >> 4);
        length = 2;
        if (kind >= 2) {
            unsigned e = copy_codes.length[b.peek(11)], extra = e >> 12;
            b.skip(e >> 8 & 15);
            length = (e & 0xFF) + (extra ? b.pull(extra) : 0);
        }
        distance = widest_base[kind] + b.pull(widest_bits[kind]) + 1u;
        return;
    }
    static const uint16_t kind4[3] = {832, 1088, 1600};
    static const uint16_t kind5[5] = {2880, 3136, 3648, 4672, 6720};
    unsigned kind;
    if (b.pull(1) == 0) {
        if (n >= 576 && b.pull(1)) kind = 4;
        else kind = n >= 64 ? b.pull(1) : 0;
    } else {
        if (n >= 64 && b.pull(1) == 0) kind = 3;
        else kind = n >= 2624 && b.pull(1) == 0 ? 5 : 2;
    }
    length = kind < 2 ? 2 : copy_length(b);
    unsigned offset;
    switch (kind) {
    case 0:
    case 2: offset = b.pull(6); break;
    case 1: offset = 64 + b.pull(8); break;
    case 3: offset = 64 + b.pull(n < 320 ? 8 : 9); break;
    case 4: offset = 576 + b.pull(widening(n, kind4, 3, 8)); break;
    default: offset = 2624 + b.pull(widening(n, kind5, 5, 8)); break;
    }
    distance = offset + 1;
}

void decode_pm1(PmarcState &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r) {
    BitInput b(in, s.input, static_cast<long>(INPUT));
    Output o(s, PM1_REACH);
    LzWindow &w = o.w;
    uint64_t n = 0;
    const uint8_t *classes = original_size ? class_tables.entry[b.take(5)] : nullptr;
    bool copy_next = false;  // a run shorter than the longest is followed by a copy, with no command bit
    while (n < original_size) {
        o.make_room(r, out);
        if (b.count < PM1_COMMAND_BITS) b.fill();
        if (!copy_next && b.pull(1)) {
            unsigned run = run_length(b);
            if (b.overrun()) break;
            for (unsigned k = 0; k < run && n < original_size; ++k) {
                if (b.count < 16) b.fill();
                uint8_t e = classes[b.peek(5)];
                b.skip(e >> 4);
                unsigned c = e & 15;
                unsigned i = class_base[c] + b.pull(class_bits[c]);
                if (b.overrun()) break;
                o.literal(i);
                ++n;
                o.make_room(r, out);
            }
            if (b.overrun()) break;
            copy_next = run < 216;
            continue;
        }
        copy_next = false;
        size_t length, distance;
        pm1_copy(b, n, length, distance);
        if (b.overrun()) break;
        if (distance > n) {
            fail(r, DATA_MALFORMED, "distance %u before the first byte, %llu bytes out", static_cast<unsigned>(distance),
                 static_cast<unsigned long long>(n));
            break;
        }
        if (length > original_size - n) length = static_cast<size_t>(original_size - n);
        o.copy(distance, length);
        n += length;
    }
    finish(w, b, n, original_size, out, r);
}

}  // namespace

void decode_pmarc(PmarcState &s, Method method, const DataSource &in, uint64_t original_size, const DataSink *out,
                  DataResult &r) {
    if (method == METHOD_PM1) decode_pm1(s, in, original_size, out, r);
    else decode_pm2(s, in, original_size, out, r);
}
