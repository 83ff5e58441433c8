// The static-Huffman decoders (-lh4- to -lh7-, -lhx-, LHARK's format):
// streams written here for each fault and each pitfall of the format, and
// real archives (jlha's and the shared corpus) against lhasa's output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/crc16.h"
#include "same_result.h"
#include "support.h"

namespace {

// The reader's working memory, as a thread of the program has it.
ArchiveContext context;

// --- Sources and decoding ------------------------------------------------

// An entry's compressed bytes in memory, given out `chunk` bytes a read at
// most; with fail_at, the read that reaches that offset fails.
struct Memory {
    std::string bytes;
    // The offset of the next byte to give out. A Memory serves a single pass; a second decode
    // needs a new one, or this set back to 0.
    size_t at = 0;
    // A small chunk makes the source return fewer bytes than asked for although more follow, which
    // the decoder must not take for the end of the data. SIZE_MAX sets no limit.
    size_t chunk = SIZE_MAX;
    size_t fail_at = SIZE_MAX;
    // Counts the calls, also those that give nothing or fail, so that a test can show that a
    // source was not touched at all.
    long reads = 0;
};

long read_memory(void *context, uint8_t *to, long count) {
    Memory &m = *static_cast<Memory *>(context);
    ++m.reads;
    // At the end of the bytes n becomes 0, and the returned 0 stands for the end of the data; a
    // failure is -1.
    size_t n = std::min({static_cast<size_t>(count), m.bytes.size() - m.at, m.chunk});
    // The test is made before anything is copied, so a failing read gives out no part of its
    // bytes. With fail_at 0 even the first read fails; with fail_at 1 it also does, as soon as it
    // would return one byte.
    if (m.fail_at != SIZE_MAX && m.at + n >= m.fail_at) return -1;
    memcpy(to, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<long>(n);
}

void append(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

uint16_t crc_of(const std::string &s) { return crc16_plain(0, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

struct Decoded {
    DataResult r;
    std::string out;
};

// Owns one decoder from decoder_new to decoder_free. It must not be copied: both copies would free
// the same decoder. The tests keep it in function-local statics, so it lives until the program
// ends.
class DecoderHolder {
  public:
    DecoderHolder() : d_(decoder_new()) {}
    ~DecoderHolder() { decoder_free(d_); }
    Decoder &operator*() { return *d_; }

  private:
    Decoder *d_;
};

// Runs one entry through check_data: `size` is the original size, `crc` the CRC-16 expected of the
// output. The bytes made before a fault stay in `out`, so tests can compare them with the reported
// count. Because the decoder is shared, each call also checks that nothing left by the previous
// stream, broken ones included, disturbs the next.
Decoded decode(Method method, Memory &in, uint64_t size, uint16_t crc) {
    static DecoderHolder decoder;  // reused, as the program reuses it for every entry
    Decoded d;
    DataSource source = {read_memory, &in};
    DataSink sink = {append, &d.out};
    d.r = check_data(*decoder, method, source, size, crc, &sink);
    return d;
}

// The default crc of 0 is for streams that are to fail before their checksum matters; a test that
// expects DATA_OK from real data has to pass the right one.
Decoded decode(Method method, const std::string &stream, uint64_t size, uint16_t crc = 0) {
    Memory in;
    in.bytes = stream;
    return decode(method, in, size, crc);
}

// --- Writing streams -----------------------------------------------------

class BitWriter {
  public:
    /// The low `width` bits of v (at most 56), the most significant first.
    void put(uint64_t v, unsigned width) {
        acc_ = acc_ << width | (v & ((1ull << width) - 1));
        n_ += width;
        while (n_ >= 8) {
            n_ -= 8;
            bytes_ += static_cast<char>(acc_ >> n_);
        }
    }
    void bit(unsigned b) { put(b, 1); }
    /// The bits written so far.
    size_t size() const { return bytes_.size() * 8 + n_; }
    /// The bytes, the last one filled with `pad` bits.
    std::string finish(unsigned pad = 0) const {
        BitWriter copy = *this;
        while (copy.n_) copy.bit(pad);
        return copy.bytes_;
    }

  private:
    std::string bytes_;
    uint64_t acc_ = 0;
    unsigned n_ = 0;
};

// What differs between the methods as the writer needs it: the window in bytes, the number of
// literal/length symbols (nc) and of position symbols (np), and the width in bits of the position
// table's count field (pbit). With `lhark` set, lengths and positions map to symbols by LHARK's
// own rules.
struct Format {
    Method method;
    unsigned window, nc, np, pbit;
    bool lhark;
};

// The 14 position symbols reach further than this window: symbol 13 covers distances 4097 to 8192,
// while the window ends at 4096. So a well-formed -lh4- stream can name a distance that has to be
// refused, and the fault table below uses that. The 510 symbols are 256 literals and the 254
// lengths from 3 to 256.
const Format LH4 = {METHOD_LH4, 1u << 12, 510, 14, 4, false};
const Format LH5 = {METHOD_LH5, 1u << 13, 510, 14, 4, false};
const Format LH6 = {METHOD_LH6, 1u << 15, 510, 16, 5, false};
const Format LH7 = {METHOD_LH7, 1u << 16, 510, 17, 5, false};
const Format LHX = {METHOD_LHX, 1u << 19, 510, 20, 5, false};
// For LHARK the window of 65536 needs position symbols 0 to 31 only; symbols 32 to 63 can be coded
// but name distances beyond it.
const Format LHARK = {METHOD_LHARK, 1u << 16, 289, 64, 6, true};

/// A literal, or a copy of `length` bytes from `distance` back.
struct Command {
    // The byte value, 0 to 255, or -1 for a copy; the functions below tell the two apart by the
    // sign alone.
    int literal;
    unsigned length;
    uint64_t distance;
};
Command lit(int byte) { return {byte, 0, 0}; }
Command copy(unsigned length, uint64_t distance) { return {-1, length, distance}; }

/// What the commands make: copies from before the start read spaces.
std::string expand(const std::vector<Command> &commands) {
    // This is the plain model that the decoder is measured against, so it has to stay simple
    // enough to be checked by eye.
    std::string out;
    for (const Command &c : commands) {
        if (c.literal >= 0) {
            out += static_cast<char>(c.literal);
            continue;
        }
        // Byte by byte, since a copy may overlap what it is making: after "ab", a copy of 5 from 2
        // back gives "ababa". The distance is compared with the growing output each time, so a
        // copy can begin in the spaces before the start and run on into real bytes.
        for (unsigned i = 0; i < c.length; ++i)
            out += c.distance > out.size() ? ' ' : out[out.size() - static_cast<size_t>(c.distance)];
    }
    return out;
}

/// A symbol and the extra bits that follow its code.
struct Coded {
    // The symbol is the index into a table's lengths and codes; `extra` is the number of bits that
    // follow and `value` what they hold. With extra 0 nothing follows.
    unsigned symbol, extra;
    uint64_t value;
};

Coded length_symbol(const Format &f, unsigned length) {
    if (!f.lhark) return {length + 253, 0, 0};
    if (length <= 10) return {length + 253, 0, 0};
    if (length == 514) return {288, 0, 0};  // symbol 287's last length too, with extra bits
    for (unsigned s = 264; s < 288; ++s) {
        unsigned extra = (s - 260) / 4, base = ((4 + s % 4) << extra) + 3;
        if (length >= base && length < base + (1u << extra)) return {s, extra, length - base};
    }
    return {288, 0, 0};  // 514
}

Coded position_symbol(const Format &f, uint64_t distance) {
    // Streams hold the distance less one. The distance must be at least 1; a 0 would wrap round to
    // a huge position.
    uint64_t position = distance - 1;
    if (f.lhark) {
        if (position < 4) return {static_cast<unsigned>(position), 0, 0};
        for (unsigned p = 4;; ++p) {
            // From 4 on, two symbols share each number of extra bits, and their ranges follow each
            // other without a gap, so the first upper bound above the position settles the symbol.
            // Distance 1001 is position 1000: symbol 19 has 8 extra bits and base 3 * 256 = 768,
            // and the extra bits hold 232.
            unsigned extra = (p - 2) / 2;
            uint64_t base = static_cast<uint64_t>(2 + p % 2) << extra;
            if (position < base + (1ull << extra)) return {p, extra, position - base};
        }
    }
    if (position < 2) return {static_cast<unsigned>(position), 0, 0};
    // The symbol is the number of bits in the position, and its top bit is implied, so one bit
    // less is sent. Distance 7 is position 6, binary 110: symbol 3, two extra bits, value 6 - 4 =
    // 2.
    unsigned p = 1;
    while (position >> p) ++p;  // position < 2^p
    return {p, p - 1, position - (1ull << (p - 1))};
}

/// Huffman code lengths for the frequencies (0: unused, and for a single
/// used symbol), at most 16 bits: the frequencies are halved until they fit.
std::vector<uint8_t> code_lengths(std::vector<uint64_t> freq) {
    for (;;) {
        std::vector<uint8_t> lengths(freq.size(), 0);
        // Leaves are added before any inner node, so the index of a leaf in `symbol` is also its
        // node number in `up`. The depth count below relies on that.
        std::vector<int> up, symbol;  // up: each node's parent; symbol: each leaf's
        using Node = std::pair<uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
        for (size_t s = 0; s < freq.size(); ++s) {
            if (!freq[s]) continue;
            q.push({freq[s], static_cast<int>(up.size())});
            up.push_back(-1);
            symbol.push_back(static_cast<int>(s));
        }
        // With no used symbol or just one, there is no tree and all lengths stay 0. put_block
        // recognises this and sends the single-symbol form instead.
        if (q.size() < 2) return lengths;
        while (q.size() > 1) {
            // The two lightest nodes get a common parent until one root is left. Equal weights are
            // taken in the order of the node numbers, so the same frequencies give the same
            // lengths each time.
            Node a = q.top();
            q.pop();
            Node b = q.top();
            q.pop();
            int node = static_cast<int>(up.size());
            up.push_back(-1);
            up[a.second] = up[b.second] = node;
            q.push({a.first + b.first, node});
        }
        unsigned longest = 0;
        for (size_t leaf = 0; leaf < symbol.size(); ++leaf) {
            unsigned depth = 0;
            // The code length of a leaf is its number of steps up to the root, whose parent is -1.
            for (int n = static_cast<int>(leaf); up[n] >= 0; n = up[n]) ++depth;
            lengths[symbol[leaf]] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return lengths;
        // Rounding up keeps a used symbol at 1 or more, so none drops out of the code. Repeated
        // halving brings all used frequencies to 1, where the tree is balanced and far below 16
        // levels for these tables, so the outer loop ends.
        for (uint64_t &f : freq)
            if (f) f = (f + 1) / 2;
    }
}

/// Canonical codes for the lengths: shortest first, then by symbol.
std::vector<uint32_t> canonical(const std::vector<uint8_t> &lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    // Within a length the codes count up by symbol, and going to the next length appends a 0 bit.
    // Lengths {2, 1, 3, 3} give symbol 1 the code 0, symbol 0 the code 10, and symbols 2 and 3 the
    // codes 110 and 111.
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// The code-length table that every block below sends: 13 symbols of 4 bits
// and 6 of 5 bits, a complete code.
const std::vector<uint8_t> temp_lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

/// A bit length as tables 2 and 4 send it.
void put_length(BitWriter &b, unsigned len) {
    // Lengths up to 6 take 3 bits. From 7 on, 111 is followed by a 1 for each step above 7 and a
    // closing 0: 7 is 1110, and 16 is 111, nine 1s and a 0. A 17, which no table may hold, can be
    // written too, and the fault tests do so.
    if (len < 7) {
        b.put(len, 3);
        return;
    }
    b.put(7, 3);
    for (unsigned i = 7; i < len; ++i) b.bit(1);
    b.bit(0);
}

/// A code-length or position table of n lengths; skip: the 2-bit zero count after the third.
void put_small_table(BitWriter &b, unsigned count_bits, const std::vector<uint8_t> &lengths, bool skip,
                     unsigned zero_skip = 0) {
    b.put(lengths.size(), count_bits);
    for (size_t i = 0; i < lengths.size(); ++i) {
        put_length(b, lengths[i]);
        // The 2-bit field follows the third length even when the count is 3, and is missing when
        // the count is below 3. The lengths it skips are not sent, so they must be 0 in `lengths`.
        // The skip may run past the count, which one of the fault tests needs.
        if (skip && i == 2) {
            b.put(zero_skip, 2);
            i += zero_skip;
        }
    }
}

// A count of 0 announces that a symbol number follows in a field of the same width; that symbol
// then has a code of no bits.
void put_single(BitWriter &b, unsigned count_bits, unsigned symbol) {
    b.put(0, count_bits);
    b.put(symbol, count_bits);
}

void put_temp_table(BitWriter &b) { put_small_table(b, 5, temp_lengths, true); }

/// A literal/length table of n = lengths.size() lengths, sent with the
/// code-length table above: zero runs as symbols 0 to 2.
void put_literal_table(BitWriter &b, const std::vector<uint8_t> &lengths) {
    static const std::vector<uint32_t> temp = canonical(temp_lengths);
    auto put_temp = [&](unsigned s) { b.put(temp[s], temp_lengths[s]); };
    b.put(lengths.size(), 9);
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i]) {
            // Symbols 0 to 2 stand for zeros, so a bit length of 1 to 16 is sent as symbol 3 to
            // 18.
            put_temp(lengths[i] + 2);
            ++i;
            continue;
        }
        // The whole run is measured first and then split, longest form first: symbol 2 with 9 bits
        // covers 20 to 531 zeros, symbol 1 with 4 bits covers 3 to 18, symbol 0 is one zero. A run
        // of 100 is symbol 2 with the value 80; a run of 19 fits neither long form and becomes 18
        // and 1.
        size_t run = 0;
        while (i + run < lengths.size() && !lengths[i + run]) ++run;
        i += run;
        while (run) {
            if (run >= 20) {
                size_t take = std::min<size_t>(run, 531);
                put_temp(2);
                b.put(take - 20, 9);
                run -= take;
            } else if (run >= 3) {
                size_t take = std::min<size_t>(run, 18);
                put_temp(1);
                b.put(take - 3, 4);
                run -= take;
            } else {
                put_temp(0);
                --run;
            }
        }
    }
}

// An encoder sends a table's lengths up to its last used symbol; with
// `whole`, all of them, so that a zero run ends right at the count.
bool send_whole_tables = false;

std::vector<uint8_t> trimmed(std::vector<uint8_t> v) {
    while (!send_whole_tables && !v.empty() && !v.back()) v.pop_back();
    return v;
}

/// One block of the commands in the codes of the given lengths (all 0: the
/// single-symbol form, of the symbol the commands use), as ar002's encoder
/// writes them. ends: where each command's last bit is, counted from the
/// stream's first.
void put_coded_block(BitWriter &b, const Format &f, const std::vector<Command> &commands,
                     const std::vector<uint8_t> &ll, const std::vector<uint8_t> &pl, unsigned count = 0,
                     std::vector<size_t> *ends = nullptr) {
    unsigned lit_used = 0, pos_used = 0;  // a symbol the commands use, for the single-symbol forms
    for (const Command &c : commands) {
        lit_used = c.literal >= 0 ? static_cast<unsigned>(c.literal) : length_symbol(f, c.length).symbol;
        if (c.literal < 0) pos_used = position_symbol(f, c.distance).symbol;
    }
    b.put(count ? count : commands.size(), 16);
    if (std::count(ll.begin(), ll.end(), 0) == static_cast<long>(ll.size())) {
        put_single(b, 5, 0);
        put_single(b, 9, lit_used);
    } else {
        put_temp_table(b);
        put_literal_table(b, trimmed(ll));
    }
    if (std::count(pl.begin(), pl.end(), 0) == static_cast<long>(pl.size())) {
        put_single(b, f.pbit, pos_used);
    } else {
        std::vector<uint8_t> sent = trimmed(pl);
        sent.resize(std::min<size_t>(sent.size(), (1u << f.pbit) - 1));  // LHARK's field holds 63 at most
        put_small_table(b, f.pbit, sent, false);
    }
    std::vector<uint32_t> lc = canonical(ll), pc = canonical(pl);
    for (const Command &c : commands) {
        if (c.literal >= 0) {
            b.put(lc[c.literal], ll[c.literal]);
        } else {
            Coded l = length_symbol(f, c.length), p = position_symbol(f, c.distance);
            b.put(lc[l.symbol], ll[l.symbol]);
            b.put(l.value, l.extra);
            b.put(pc[p.symbol], pl[p.symbol]);
            b.put(p.value, p.extra);
        }
        if (ends) ends->push_back(b.size());
    }
}

/// One block of the commands, with Huffman codes made for them.
void put_block(BitWriter &b, const Format &f, const std::vector<Command> &commands, unsigned count = 0,
               std::vector<size_t> *ends = nullptr) {
    std::vector<uint64_t> lf(f.nc, 0), pf(f.np, 0);
    for (const Command &c : commands) {
        if (c.literal >= 0) {
            lf[c.literal]++;
        } else {
            lf[length_symbol(f, c.length).symbol]++;
            pf[position_symbol(f, c.distance).symbol]++;
        }
    }
    put_coded_block(b, f, commands, code_lengths(lf), code_lengths(pf), count, ends);
}

/// The commands in blocks of `per_block`.
std::string encode(const Format &f, const std::vector<Command> &commands, size_t per_block = 65535,
                   unsigned pad = 0) {
    // One writer serves all blocks, so a block starts at the very next bit after the last one, not
    // on a byte boundary. per_block must not be over 65535, the most a block's count can say.
    BitWriter b;
    for (size_t at = 0; at < commands.size(); at += per_block)
        put_block(b, f, std::vector<Command>(commands.begin() + at,
                                             commands.begin() + std::min(commands.size(), at + per_block)));
    return b.finish(pad);
}

/// Commands that make `size` bytes of text-like data with copies of every
/// length up to max_length and distances up to max_distance.
std::vector<Command> varied(size_t size, unsigned max_length, uint64_t max_distance, unsigned seed) {
    std::vector<Command> out;
    // A fixed seed makes the commands the same on each run with the same C library, so a failure
    // can be repeated.
    srand(seed);
    size_t made = 0;
    while (made < size) {
        // The first 16 bytes are literals so that the near distances of 1 to 16 chosen below stay
        // within what has been made.
        if (made < 16 || rand() % 3 == 0) {
            out.push_back(lit("etaoin shrdlu\n"[rand() % 14]));
            ++made;
            continue;
        }
        // Mostly short copies, as in text, and now and then one of any length.
        unsigned length = 3 + static_cast<unsigned>(rand()) % (rand() % 4 ? 8 : max_length - 2);
        // Limited to the bytes made so far, so these commands do not read the spaces before the
        // start; that case has a test of its own.
        uint64_t reach = std::min<uint64_t>(max_distance, made);
        // A quarter of the copies come from at most 16 bytes back, so many overlap their own
        // output. The others combine two rand() values, as one alone might not span the largest
        // window.
        uint64_t distance = rand() % 4 == 0 ? 1 + rand() % 16 : 1 + (static_cast<uint64_t>(rand()) << 16 ^ rand()) % reach;
        // A copy that would pass `size` is cut to what is left, but not below 3, the shortest that
        // can be coded. With 2 bytes left it is still too long, and a literal takes its place, so
        // the output comes to exactly `size` bytes.
        if (made + length > size) length = static_cast<unsigned>(size - made < 3 ? 3 : size - made);
        if (made + length > size) {
            out.push_back(lit('.'));
            ++made;
            continue;
        }
        out.push_back(copy(length, distance));
        made += length;
    }
    return out;
}

void expect_decodes(const Format &f, const std::vector<Command> &commands, const std::string &stream,
                    const char *what) {
    // The size and CRC given to the decoder come from expand(), not from the decoder, so an error
    // in the decoder cannot confirm itself.
    std::string want = expand(commands);
    Decoded d = decode(f.method, stream, want.size(), crc_of(want));
    EXPECT_EQ(d.r.check, DATA_OK) << what << ": " << d.r.detail;
    EXPECT_EQ(d.r.produced, want.size()) << what;
    // Compared as a condition, so that a mismatch prints the two sizes and not megabytes of data.
    EXPECT_TRUE(d.out == want) << what << ": the bytes differ (" << d.out.size() << " of " << want.size() << ")";
}

// --- Streams that decode ------------------------------------------------

TEST(HuffmanDecode, EveryMethodRoundTripsCopiesOfEveryLengthAndDistance) {
    struct {
        const Format &f;
        const char *name;
        unsigned max_length;
    } methods[] = {{LH4, "-lh4-", 256}, {LH5, "-lh5-", 256}, {LH6, "-lh6-", 256},
                   {LH7, "-lh7-", 256}, {LHX, "-lhx-", 256}, {LHARK, "LHARK", 514}};
    for (auto &m : methods) {
        // Small blocks make many block boundaries; large outputs run the fast loop and slide the window.
        for (size_t per_block : {size_t(1), size_t(7), size_t(5000), size_t(65535)}) {
            // One command a block sends a full block head for each command, so that output is kept
            // small. The largest output, 1500000 bytes, is more than twice even the window of
            // -lhx-.
            size_t size = per_block == 1 ? 3000 : per_block == 65535 ? 1500000 : 200000;
            std::vector<Command> commands = varied(size, m.max_length, m.f.window, 7 + static_cast<unsigned>(per_block));
            expect_decodes(m.f, commands, encode(m.f, commands, per_block),
                           (std::string(m.name) + " in blocks of " + std::to_string(per_block)).c_str());
        }
    }
}

TEST(HuffmanDecode, CopiesFromBeforeTheFirstByteReadSpaces) {
    for (const Format *f : {&LH4, &LH5, &LH6, &LH7, &LHX, &LHARK}) {
        // After 20 spaces and the 'x' only 21 bytes exist, so the copy from a whole window back
        // reads spaces too. The last copy takes its bytes from those spaces, now real output.
        std::vector<Command> commands = {copy(20, 100), lit('x'), copy(5, f->window), copy(10, 3)};
        expect_decodes(*f, commands, encode(*f, commands), "a copy from the spaces");
        // The same behind enough bytes for the fast loop.
        std::vector<Command> longer(3000, lit('a'));
        longer.push_back(copy(200, f->window));
        // For -lh4- this distance is 3096 at offset 3200, so the copy reads the literals; for the
        // larger windows it still lies before the start and reads spaces. expand() tells the two
        // cases apart.
        longer.push_back(copy(256, f->window - 1000));
        longer.insert(longer.end(), 3000, lit('b'));
        expect_decodes(*f, longer, encode(*f, longer), "a copy from the spaces in the fast loop");
    }
}

TEST(HuffmanDecode, SingleSymbolTables) {
    // A block of one literal: table 2 "0, 0", table 3 "0, 'a'", position table "0, 0".
    std::vector<Command> one_literal(5000, lit('a'));
    expect_decodes(LH5, one_literal, encode(LH5, one_literal), "a literal-only block of one literal");
    // One literal/length symbol that is a copy, positions of one symbol with extra bits.
    std::vector<Command> copies = {lit('a'), lit('b'), lit('c'), lit('d')};
    for (unsigned i = 0; i < 400; ++i) copies.push_back(copy(7, 4 + i % 4));  // position symbol 3, two extra bits
    BitWriter b;
    // The blocks are written by hand into one writer so that the split falls right after the four
    // literals, leaving the second block with a single literal/length symbol.
    put_block(b, LH6, {copies.begin(), copies.begin() + 4});
    put_block(b, LH6, {copies.begin() + 4, copies.end()});
    expect_decodes(LH6, copies, b.finish(), "a block of one copy symbol and one position symbol");
    // A block whose literal table and position table both have one symbol
    // takes no bits for its commands at all.
    std::vector<Command> free(3000, copy(9, 1));
    free.insert(free.begin(), lit('z'));
    BitWriter c;
    // The 'z' needs a block of its own. Together with the copies it would make two used symbols,
    // and each command would then cost a bit.
    put_block(c, LH7, {free.begin(), free.begin() + 1});
    put_block(c, LH7, {free.begin() + 1, free.end()});
    expect_decodes(LH7, free, c.finish(), "commands of no bits");
}

TEST(HuffmanDecode, WhatIsLeftAfterTheLastCommandIsNoFault) {
    std::vector<Command> commands = varied(20000, 256, 8192, 3);
    std::string stream = encode(LH5, commands);
    expect_decodes(LH5, commands, stream + std::string(100, '\x5a'), "bytes left over");
    expect_decodes(LH5, commands, encode(LH5, commands, 65535, 1), "padding of 1 bits");
    // The last block's count is larger than the commands that make the original size.
    BitWriter b;
    // The decoder has to stop once the original size is reached, although the block still owes it
    // 500 commands.
    put_block(b, LH5, commands, static_cast<unsigned>(commands.size() + 500));
    expect_decodes(LH5, commands, b.finish(), "a count not used up");
}

TEST(HuffmanDecode, LharkLengthsAndPositions) {
    // Every length symbol (3 to 514) and every position symbol up to the window.
    std::vector<Command> commands;
    // More literals than the window of 65536 holds, so that even the furthest copy reads real
    // bytes. Their pattern repeats only after 251 bytes, so a distance that is off by a little
    // gives different output.
    for (unsigned i = 0; i < 70000; ++i) commands.push_back(lit(i * 7 % 251));
    for (unsigned length = 3; length <= 514; ++length) commands.push_back(copy(length, 1 + length * 97 % 65536));
    for (uint64_t distance = 1; distance <= 65536; distance = distance * 3 / 2 + 1) commands.push_back(copy(11, distance));
    commands.push_back(copy(514, 65536));
    for (unsigned s = 264; s < 288; ++s) {
        unsigned extra = (s - 260) / 4, base = ((4 + s % 4) << extra) + 3;
        // The shortest and the longest length of each symbol, where the extra bits are all 0 and
        // all 1: lengths 11 and 12 for symbol 264, for example.
        commands.push_back(copy(base, 1000));
        commands.push_back(copy(base + (1u << extra) - 1, 2000));
    }
    expect_decodes(LHARK, commands, encode(LHARK, commands, 3000), "LHARK's codes");
}

TEST(HuffmanDecode, LhxReachesHalfAMegabyteBack) {
    // 600000 bytes are more than the window of 524288, so the far copies below read data and not
    // spaces.
    std::vector<Command> commands = varied(600000, 256, 1u << 16, 11);
    // These distances all fall to position symbol 19, with 18 extra bits: 262145 is the first it
    // covers, with all of them 0, and 524288 the last, with all of them 1.
    for (uint64_t distance : {uint64_t(300000), uint64_t(524287), uint64_t(524288), uint64_t(262145)})
        commands.push_back(copy(256, distance));
    std::vector<Command> more = varied(100000, 256, 1u << 19, 12);
    commands.insert(commands.end(), more.begin(), more.end());
    expect_decodes(LHX, commands, encode(LHX, commands), "far copies of -lhx-");
}

TEST(HuffmanDecode, CopiesFromTheFarEndOfTheWindowAcrossItsSlides) {
    for (const Format *f : {&LH5, &LH7, &LHX}) {
        // Exactly one window of data, so the first copy of the next loop starts at the very first
        // byte, the furthest one still within reach.
        std::vector<Command> commands = varied(f->window, 10, f->window, 8);
        size_t made = expand(commands).size();
        for (; made < 3000000; made += 256) commands.push_back(copy(256, f->window));
        // Short copies from the last five distances of the window, to catch a limit that is off by
        // one, or bytes lost at a slide.
        for (int i = 0; i < 1000; ++i) commands.push_back(copy(3 + i % 7, f->window - i % 5));
        expect_decodes(*f, commands, encode(*f, commands), "copies from the window's far end");
    }
}

TEST(HuffmanDecode, TablesSentWholeEndTheirZeroRunsAtTheCount) {
    // No ASSERT may stop this test before the flag is cleared below; expect_decodes uses EXPECT
    // checks only, which go on after a failure.
    send_whole_tables = true;
    for (const Format *f : {&LH5, &LHX, &LHARK}) {
        std::vector<Command> commands = varied(50000, 30, 5000, 13);
        expect_decodes(*f, commands, encode(*f, commands, 2000), "tables of every length");
    }
    send_whole_tables = false;
}

TEST(HuffmanDecode, TheFastLoopAfterABitBufferFilledToTheBrim) {
    // Tables of one symbol each (LHARK's block head is then 56 bits long)
    // and commands of no bits, read 4 bytes at a time: the slow path fills
    // the bit buffer to its last bit before the fast loop starts.
    for (size_t chunk : {size_t(1), size_t(4), size_t(64)}) {
        Memory in;
        // The first 16 bits are the count 0x4600 = 17920. The zeros that follow say "single symbol
        // 0" for all three tables, in 10, 18 and 12 bits, so the head ends at bit 56 and every
        // command is the literal 0 at no cost.
        in.bytes = "\x46" + std::string(33, '\0');
        in.chunk = chunk;
        std::string want(100000, '\0');
        Decoded d = decode(METHOD_LHARK, in, want.size(), crc_of(want));
        // The zeros behind the block are read as the next head, whose count is 0. That fault,
        // after exactly 17920 bytes, shows that the first block was read in full and the bit
        // position kept.
        EXPECT_STREQ(d.r.detail, "a block of 0 commands") << chunk;  // 0x4600 commands make 17920 bytes
        EXPECT_EQ(d.r.produced, 17920u) << chunk;
    }
}

TEST(HuffmanDecode, SourcesThatGiveFewBytesAtATime) {
    std::vector<Command> commands = varied(200000, 256, 32768, 5);
    std::string stream = encode(LH6, commands), want = expand(commands);
    for (size_t chunk : {size_t(1), size_t(3), size_t(8), size_t(9), size_t(4096)}) {
        Memory in;
        in.bytes = stream;
        in.chunk = chunk;
        Decoded d = decode(METHOD_LH6, in, want.size(), crc_of(want));
        EXPECT_EQ(d.r.check, DATA_OK) << chunk << ": " << d.r.detail;
        EXPECT_TRUE(d.out == want) << chunk;
    }
}

// --- The fast paths against the plain loop -------------------------------

/// Commands of a shape that gives the codes where the fast loop has its
/// edges: each command a literal (of the first `literals` bytes) with
/// probability lit_percent, else a match whose length spreads over 3 to
/// max_length (rare lengths take long codes) and whose distance is one of a
/// few (positions take short codes).
std::vector<Command> shaped(size_t size, unsigned literals, unsigned lit_percent, unsigned max_length,
                            const std::vector<uint64_t> &distances, unsigned seed) {
    std::vector<Command> out;
    srand(seed);
    size_t made = 0;
    while (made < size) {
        uint64_t distance = distances[static_cast<size_t>(rand()) % distances.size()];
        if (made < distance || static_cast<unsigned>(rand()) % 100 < lit_percent) {
            out.push_back(lit(static_cast<int>(static_cast<unsigned>(rand()) % literals)));
            ++made;
            continue;
        }
        // Lengths: now and then any, mostly a few.
        unsigned length = rand() % 8 ? 3 + static_cast<unsigned>(rand()) % 6 : 3 + static_cast<unsigned>(rand()) % (max_length - 2);
        out.push_back(copy(length, distance));
        made += length;
    }
    return out;
}

/// A decoder that takes every command through the plain loop.
Decoded decode_plain(Method method, Memory &in, uint64_t size, uint16_t crc) {
    static DecoderHolder decoder;
    static bool made = (decoder_set_plain(*decoder, true), true);
    (void)made;
    Decoded d;
    DataSource source = {read_memory, &in};
    DataSink sink = {append, &d.out};
    d.r = check_data(*decoder, method, source, size, crc, &sink);
    return d;
}

/// The fast and the plain decoders on the same input agree in everything,
/// and the fast one without a sink (where it need not write every byte) too.
void expect_same(Method method, const std::string &stream, uint64_t size, uint16_t crc, const std::string &what,
                 size_t chunk = SIZE_MAX) {
    static DecoderHolder unsunk;
    Memory a, b, c;
    a.bytes = b.bytes = c.bytes = stream;
    a.chunk = b.chunk = c.chunk = chunk;
    Decoded fast = decode(method, a, size, crc), plain = decode_plain(method, b, size, crc);
    expect_same_result(fast.r, plain.r, what);
    EXPECT_TRUE(fast.out == plain.out) << what << ": the bytes differ";
    DataSource source = {read_memory, &c};
    expect_same_result(check_data(*unsunk, method, source, size, crc), plain.r, what + ", without a sink");
}

/// Runs of one byte and copies from 1 to 4 bytes back (LHARK's; 1 and 2
/// elsewhere) of a length over and over, between a few literals: blocks of
/// 700 commands make blocks of one symbol of each, whose commands take no bits.
std::vector<Command> runs_of_every_period(const Format &f) {
    std::vector<Command> v;
    srand(40);
    for (int k = 0; k < 60; ++k) {
        for (int i = 0; i < 5; ++i) v.push_back(lit("abcab"[rand() % 5]));
        unsigned length = 3 + static_cast<unsigned>(rand()) % 8, distance = 1 + static_cast<unsigned>(rand()) % (f.lhark ? 4 : 2);
        size_t n = 700 * (1 + static_cast<size_t>(rand()) % 3);
        if (rand() % 3 == 0) {
            v.insert(v.end(), n, lit('r'));
        } else {
            v.insert(v.end(), n, copy(length, distance));
        }
    }
    return v;
}

const Format *const every_format[] = {&LH4, &LH5, &LH6, &LH7, &LHX, &LHARK};

/// Lengths of a complete code of random shape over the given symbols of an
/// alphabet of n (the others 0), at most 16 bits: leaves split at random,
/// and now and then the newest again, so that some codes grow long.
std::vector<uint8_t> random_code(size_t n, std::vector<unsigned> symbols) {
    std::vector<uint8_t> lengths(n, 0);
    if (symbols.size() < 2) return lengths;
    std::vector<uint8_t> depth(1, 0);
    while (depth.size() < symbols.size()) {
        size_t i = rand() % 3 == 0 ? depth.size() - 1 : static_cast<size_t>(rand()) % depth.size();
        while (depth[i] >= 16) i = (i + 1) % depth.size();
        ++depth[i];
        depth.push_back(depth[i]);
    }
    for (size_t i = symbols.size(); i > 1; --i) std::swap(symbols[i - 1], symbols[static_cast<size_t>(rand()) % i]);
    for (size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = depth[i];
    return lengths;
}

/// Up to `count` distinct symbols from first to last - 1.
std::vector<unsigned> some_symbols(unsigned first, unsigned last, size_t count) {
    std::vector<unsigned> all;
    for (unsigned c = first; c < last; ++c) all.push_back(c);
    for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[static_cast<size_t>(rand()) % i]);
    all.resize(std::min(all.size(), count));
    return all;
}

/// Blocks whose codes have random shapes, and commands that use every
/// symbol of them: codes of every length for literals, lengths and
/// positions, and every way of their meeting in the decoder's tables.
std::string random_blocks(const Format &f, size_t blocks, std::vector<Command> &commands) {
    BitWriter b;
    for (size_t k = 0; k < blocks; ++k) {
        std::vector<unsigned> lits = some_symbols(0, 256, 1 + static_cast<size_t>(rand()) % 60);
        std::vector<unsigned> lengths = some_symbols(256, f.nc, static_cast<size_t>(rand()) % 50);
        unsigned usable = 0;  // position symbols whose least distance is within the window
        while (usable < f.np && position_symbol(f, f.window).symbol >= usable) ++usable;
        std::vector<unsigned> positions = some_symbols(0, usable, 1 + static_cast<size_t>(rand()) % usable);
        std::vector<unsigned> symbols = lits;
        symbols.insert(symbols.end(), lengths.begin(), lengths.end());
        std::vector<uint8_t> ll = random_code(f.nc, symbols), pl = random_code(f.np, positions);
        std::vector<Command> block;
        for (size_t i = 0, n = 1 + static_cast<size_t>(rand()) % 3000; i < n; ++i) {
            unsigned c = symbols[static_cast<size_t>(rand()) % symbols.size()];
            if (c < 256) {
                block.push_back(lit(static_cast<int>(c)));
                continue;
            }
            unsigned length = c - 253;
            if (f.lhark && c >= 264) {
                unsigned extra = (c - 260) / 4;
                length = c == 288 ? 514 : ((4 + c % 4) << extra) + 3 + static_cast<unsigned>(rand()) % ((1u << extra) - (c == 287));
            }
            uint64_t distance;
            do {
                unsigned p = positions[static_cast<size_t>(rand()) % positions.size()];
                unsigned extra = f.lhark ? (p < 4 ? 0 : (p - 2) / 2) : (p < 2 ? 0 : p - 1);
                uint64_t base = f.lhark ? (p < 4 ? p : static_cast<uint64_t>(2 + p % 2) << extra) : (p < 2 ? p : 1ull << extra);
                distance = base + (static_cast<uint64_t>(rand()) << 16 ^ static_cast<uint64_t>(rand())) % (1ull << extra) + 1;
            } while (distance > f.window);
            block.push_back(copy(length, distance));
        }
        put_coded_block(b, f, block, ll, pl);
        commands.insert(commands.end(), block.begin(), block.end());
    }
    return b.finish();
}

TEST(HuffmanDecode, TheFastPathsGiveWhatThePlainLoopGives) {
    for (const Format *f : every_format) {
        unsigned max_length = f->lhark ? 514 : 256;
        struct {
            const char *name;
            std::vector<Command> commands;
        } shapes[] = {
            {"text", varied(30000, max_length, f->window, 31)},
            {"long length codes, short position codes", shaped(30000, 40, 60, max_length, {20, 40, 100, 1000}, 32)},
            {"long length codes, one-bit position codes", shaped(30000, 3, 20, max_length, {20, 300}, 38)},
            {"long literal codes", shaped(30000, 256, 90, 10, {17, 3000}, 33)},
            {"short distances", shaped(30000, 4, 30, 40, {1, 2, 3, 5, 8, 15, 16, 17}, 34)},
            {"a run of one byte", std::vector<Command>(20000, lit('q'))},
            {"copies of one length and distance", [] {
                 std::vector<Command> v(1, lit('x'));
                 v.insert(v.end(), 5000, copy(17, 1));
                 return v;
             }()},
            {"copies of one length from several distances", [] {
                 std::vector<Command> v = {lit('x'), lit('y'), lit('z')};
                 for (unsigned i = 0; i < 3000; ++i) v.push_back(copy(20, std::vector<uint64_t>{1, 2, 3, 50, 300}[i * 7 % 5]));
                 return v;
             }()},
            {"runs of every period", runs_of_every_period(*f)},
        };
        for (auto &shape : shapes) {
            for (size_t per_block : {size_t(1), size_t(9), size_t(700), size_t(65535)}) {
                // Blocks of one command make the most blocks of the fewest commands.
                std::vector<Command> commands(shape.commands.begin(),
                                              shape.commands.begin() + std::min<size_t>(shape.commands.size(), per_block == 1 ? 1500 : SIZE_MAX));
                std::string want = expand(commands);
                uint16_t crc = crc_of(want);
                std::string what = std::string(shape.name) + ", blocks of " + std::to_string(per_block) + ", method " +
                                   std::to_string(f->method);
                std::string stream = encode(*f, commands, per_block);
                expect_same(f->method, stream, want.size(), crc, what);
                expect_same(f->method, stream, want.size() - 7, crc, what + ", 7 bytes less");
                expect_same(f->method, stream, want.size() + 300, crc, what + ", more than it makes");
                expect_same(f->method, stream.substr(0, stream.size() / 2), want.size(), crc, what + ", cut");
                expect_same(f->method, stream, want.size(), crc, what + ", 5 bytes a read", 5);
            }
        }
        // Codes of any shape.
        srand(39 + static_cast<unsigned>(f->method));
        for (int i = 0; i < 40; ++i) {
            std::vector<Command> commands;
            std::string stream = random_blocks(*f, 3, commands), want = expand(commands);
            std::string what = "random codes " + std::to_string(i) + " of method " + std::to_string(f->method);
            expect_same(f->method, stream, want.size(), crc_of(want), what);
            Decoded d = decode(f->method, stream, want.size(), crc_of(want));
            EXPECT_EQ(d.r.check, DATA_OK) << what << ": " << d.r.detail;
            EXPECT_TRUE(d.out == want) << what;
        }
        // Any bytes at all.
        srand(35 + static_cast<unsigned>(f->method));
        for (int i = 0; i < 300; ++i) {
            std::string junk(8 + static_cast<size_t>(rand()) % 3000, '\0');
            for (char &c : junk) c = static_cast<char>(rand());
            uint64_t size = static_cast<uint64_t>(rand()) % 200000;
            expect_same(f->method, junk, size, 0, "junk " + std::to_string(i) + " of method " + std::to_string(f->method));
        }
    }
}

// Blocks whose tables hold one symbol each take no bits for their commands:
// an entry of a few hundred bytes can say it holds a gigabyte of zeros, and
// the check takes it whole, in a time that follows its bytes, not the
// gigabyte's (run without a sink, as the program's check is).
TEST(HuffmanDecode, ABlockOfCommandsOfNoBitsIsTakenWhole) {
    for (const Format *f : {&LH5, &LHX, &LHARK}) {
        const uint64_t length = f->lhark ? 514 : 256, block = 65535 * length;  // a length without extra bits
        BitWriter b;
        std::vector<size_t> ends;
        put_block(b, *f, {lit(0)}, 0, &ends);
        std::vector<Command> copies(65535, copy(static_cast<unsigned>(length), 1));
        for (int i = 0; i < 64; ++i) put_block(b, *f, copies, 0, &ends);
        std::string stream = b.finish();
        ASSERT_LT(stream.size(), 600u);
        const uint8_t zero = 0;
        struct {
            uint64_t size;
            DataCheck check;
            uint64_t produced;
            size_t last;  // the last command the size takes (from the first copy)
        } cases[] = {
            {1 + 64 * block, DATA_OK, 1 + 64 * block, 64 * 65535 - 1},
            {1 + 5000 * length, DATA_OK, 1 + 5000 * length, 4999},
            {1 + 1000 * length + 100, DATA_MALFORMED, 1 + 1000 * length, 1000},
            {1 + 3 * block + 7 * length, DATA_OK, 1 + 3 * block + 7 * length, 3 * 65535 + 6},
        };
        for (auto &c : cases) {
            std::string what = std::to_string(c.size) + " bytes, method " + std::to_string(f->method);
            Memory in;
            in.bytes = stream;
            DataSource source = {read_memory, &in};
            static DecoderHolder decoder;
            uint16_t crc = crc16_repeat(0, &zero, 1, c.produced);
            DataResult r = check_data(*decoder, f->method, source, c.size, crc);
            EXPECT_EQ(r.check, c.check) << what << ": " << r.detail;
            EXPECT_EQ(r.produced, c.produced) << what;
            EXPECT_EQ(r.crc, crc) << what;
            EXPECT_EQ(r.commands_left, 65535 - 1 - c.last % 65535) << what;
            if (c.check == DATA_OK) {
                EXPECT_EQ(r.used, (ends[1 + c.last] + 7) / 8) << what;
            }
            if (c.size < 2000000) expect_same(f->method, stream, c.size, crc, what);
        }
    }
}

// Where the data really ends (the byte that holds the last bit of the last
// command the original size takes) and the commands the last block leaves
// unused, against the bits the encoder wrote: in the fast loop, in the plain
// one, and at every kind of command.
TEST(HuffmanDecode, TheDataEndsWithTheLastCommandsBits) {
    for (const Format *f : {&LH5, &LH7, &LHX, &LHARK}) {
        std::vector<Command> commands = varied(80000, f->lhark ? 514 : 256, f->window, 36);
        std::vector<Command> more = shaped(40000, 40, 60, 256, {20, 40, 100}, 37);
        commands.insert(commands.end(), more.begin(), more.end());
        for (size_t per_block : {size_t(5), size_t(1000), size_t(65535)}) {
            BitWriter b;
            std::vector<size_t> ends;
            std::vector<unsigned> left;  // after each command, the commands left in its block
            for (size_t at = 0; at < commands.size(); at += per_block) {
                size_t n = std::min(commands.size() - at, per_block);
                put_block(b, *f, std::vector<Command>(commands.begin() + at, commands.begin() + at + n), 0, &ends);
                for (size_t i = 0; i < n; ++i) left.push_back(static_cast<unsigned>(n - i - 1));
            }
            std::string stream = b.finish() + std::string(40, '\xA5');  // bytes behind the data
            std::string want = expand(commands);
            size_t made = 0;
            for (size_t i = 0; i < commands.size(); ++i) {
                made += commands[i].literal >= 0 ? 1 : commands[i].length;
                if (i % 997 != 3 && i + 1 != commands.size() && !(i < 40 && per_block == 5)) continue;
                uint16_t crc = crc_of(want.substr(0, made));
                for (bool plain : {false, true}) {
                    Memory in;
                    in.bytes = stream;
                    Decoded d = plain ? decode_plain(f->method, in, made, crc) : decode(f->method, in, made, crc);
                    std::string what = "command " + std::to_string(i) + ", blocks of " + std::to_string(per_block) +
                                       (plain ? ", plain" : ", fast");
                    ASSERT_EQ(d.r.check, DATA_OK) << what << ": " << d.r.detail;
                    EXPECT_EQ(d.r.used, (ends[i] + 7) / 8) << what;
                    EXPECT_EQ(d.r.commands_left, left[i]) << what;
                }
            }
        }
    }
}

TEST(HuffmanDecode, AnEmptyEntryReadsNothing) {
    Memory in;
    in.bytes = "\xff\xff\xff";
    Decoded d = decode(METHOD_LH5, in, 0, 0);
    EXPECT_EQ(d.r.check, DATA_OK);
    EXPECT_EQ(d.r.produced, 0u);
    // With nothing to make, the decoder must not even ask for input: a read would take bytes that
    // belong to whatever follows.
    EXPECT_EQ(in.reads, 0);
}

TEST(HuffmanDecode, ACrcMismatchIsTold) {
    std::vector<Command> commands = varied(1000, 256, 8192, 1);
    std::string want = expand(commands);
    Decoded d = decode(METHOD_LH5, encode(LH5, commands), want.size(), static_cast<uint16_t>(crc_of(want) ^ 1));
    EXPECT_EQ(d.r.check, DATA_CRC);
    // A wrong CRC is only known at the end, so all bytes have been handed to the sink by then.
    EXPECT_TRUE(d.out == want);
}

// --- Streams that do not ----------------------------------------------

// 3000 literals of a few bits each, for the fast loop to read.
std::vector<Command> literals(size_t n) {
    std::vector<Command> out;
    // i * i % 6 runs through 0, 1, 4, 3, 4, 1, so only t, a, z and o occur. In a block of 3000
    // each gets a code of 2 bits, which makes 750 bytes of commands.
    for (size_t i = 0; i < n; ++i) out.push_back(lit("tamoz "[i * i % 6]));
    return out;
}

// A block of them, before the block under test.
void lead_in(BitWriter &b, const Format &f) { put_block(b, f, literals(3000)); }

// The commands, then enough bytes behind them for the fast loop to take them.
std::vector<Command> then_more(std::vector<Command> commands) {
    std::vector<Command> more = literals(300);
    commands.insert(commands.end(), more.begin(), more.end());
    return commands;
}

// A block head of 5 commands whose literal table has one symbol, 'a' (and
// whose code-length table therefore one too); the position table follows.
void one_literal(BitWriter &b) {
    b.put(5, 16);
    put_single(b, 5, 0);
    put_single(b, 9, 'a');
}

// A block head of 5 commands and its code-length table; the literal table follows.
void with_temp(BitWriter &b) {
    b.put(5, 16);
    put_temp_table(b);
}

// One broken stream and what the decoder must say of it. `write` builds the stream, `size` is the
// original size claimed for it, and both the kind of result and its exact text are compared.
struct Fault {
    const char *name;
    Method method;
    std::function<void(BitWriter &)> write;
    uint64_t size;
    DataCheck check;
    const char *detail;
};

TEST(HuffmanDecode, FaultsAreToldApart) {
    // No CRC is given, since each fault is to be found before one could be compared. Most sizes
    // are small, as a table fault must be told before the first byte is made; the larger ones
    // leave the fast loop room to run.
    Fault faults[] = {
        {"a block of 0 commands", METHOD_LH5, [](BitWriter &b) { b.put(0, 16); }, 10, DATA_MALFORMED,
         "a block of 0 commands"},
        {"code-length table count 20", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             b.put(20, 5);
         },
         10, DATA_MALFORMED, "code-length table has 20 lengths for 19 symbols"},
        {"literal table count 511", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             // The 9-bit field can say up to 511, but 510 is the last valid count here.
             b.put(511, 9);
         },
         10, DATA_MALFORMED, "literal table has 511 lengths for 510 symbols"},
        {"LHARK literal table count 290", METHOD_LHARK,
         [](BitWriter &b) {
             with_temp(b);
             // A count that -lh5- would take: the limit must come from the method, not from the
             // width of the field.
             b.put(290, 9);
         },
         10, DATA_MALFORMED, "literal table has 290 lengths for 289 symbols"},
        {"position table count 15 in -lh5-", METHOD_LH5,
         [](BitWriter &b) {
             one_literal(b);
             b.put(15, 4);
         },
         10, DATA_MALFORMED, "position table has 15 lengths for 14 symbols"},
        {"position table count 18 in -lh7-", METHOD_LH7,
         [](BitWriter &b) {
             one_literal(b);
             b.put(18, 5);
         },
         10, DATA_MALFORMED, "position table has 18 lengths for 17 symbols"},
        {"single code-length symbol 19", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             // Symbols are numbered from 0, so 19 is the first that does not exist. The same holds
             // for 510, 14 and 20 in the three cases that follow.
             put_single(b, 5, 19);
         },
         10, DATA_MALFORMED, "code-length table's single symbol is 19 of 19"},
        {"single literal symbol 510", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             put_single(b, 5, 0);
             put_single(b, 9, 510);
         },
         10, DATA_MALFORMED, "literal table's single symbol is 510 of 510"},
        {"single position symbol 14 in -lh5-", METHOD_LH5,
         [](BitWriter &b) {
             one_literal(b);
             put_single(b, 4, 14);
         },
         10, DATA_MALFORMED, "position table's single symbol is 14 of 14"},
        {"single position symbol 20 in -lhx-", METHOD_LHX,
         [](BitWriter &b) {
             one_literal(b);
             put_single(b, 5, 20);
         },
         10, DATA_MALFORMED, "position table's single symbol is 20 of 20"},
        {"a code length of 17 in the code-length table", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             b.put(19, 5);
             // The count is valid and the very first length is already too long: 111, ten 1s and a
             // 0.
             put_length(b, 17);
         },
         10, DATA_MALFORMED, "code-length table has a bit length over 16"},
        {"a code length of 17 in the position table", METHOD_LH6,
         [](BitWriter &b) {
             one_literal(b);
             b.put(3, 5);
             put_length(b, 1);
             put_length(b, 17);
         },
         10, DATA_MALFORMED, "position table has a bit length over 16"},
        {"a zero skip that passes the count", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             // Three lengths are sent and two more skipped, which makes 5 where the count says 4.
             put_small_table(b, 5, {1, 2, 3, 0}, true, 2);
         },
         10, DATA_MALFORMED, "code-length table's zero run passes its 4 lengths"},
        {"a zero run that passes the literal table's count", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             static const std::vector<uint32_t> codes = canonical(temp_lengths);
             b.put(10, 9);
             b.put(codes[5], temp_lengths[5]);  // a length of 3
             b.put(codes[1], temp_lengths[1]);  // a run of 3 + 15 zeros
             b.put(15, 4);
         },
         10, DATA_MALFORMED, "literal table's zero run passes its 10 lengths"},
        {"a zero run one past the literal table's count", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             static const std::vector<uint32_t> codes = canonical(temp_lengths);
             // The closest miss: one length and the shortest run of 3 make 4 where the count says
             // 3.
             b.put(3, 9);
             b.put(codes[3], temp_lengths[3]);  // a length of 1
             b.put(codes[1], temp_lengths[1]);  // a run of 3 zeros
             b.put(0, 4);
         },
         10, DATA_MALFORMED, "literal table's zero run passes its 3 lengths"},
        {"an incomplete literal code", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             // Two codes of 2 bits fill half of the code space, so some bit patterns would stand
             // for no symbol.
             put_literal_table(b, {2, 2});
         },
         10, DATA_MALFORMED, "literal code is incomplete"},
        {"an oversubscribed literal code", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             // Three codes of 1 bit ask for one and a half times the code space.
             put_literal_table(b, {1, 1, 1});
         },
         10, DATA_MALFORMED, "literal code is oversubscribed"},
        {"a literal code oversubscribed by a whole 2^16", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             // Four codes of 1 bit ask for twice the space: in units of 16-bit codes, 131072 where
             // 65536 fit. A sum kept in 16 bits would wrap round and look exactly full.
             put_literal_table(b, {1, 1, 1, 1});
         },
         10, DATA_MALFORMED, "literal code is oversubscribed"},
        {"an incomplete code-length code", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             // 1/2 and 1/4 leave a quarter of the code space open. With two lengths the table has
             // no 2-bit skip field.
             put_small_table(b, 5, {1, 2}, true);
         },
         10, DATA_MALFORMED, "code-length code is incomplete"},
        {"an incomplete position code", METHOD_LH7,
         [](BitWriter &b) {
             one_literal(b);
             // 1/2 and 1/8 make 5/8; the 0 in between is an unused symbol and takes no space.
             put_small_table(b, 5, {1, 0, 3}, false);
         },
         10, DATA_MALFORMED, "position code is incomplete"},
        {"a literal table of no used symbol", METHOD_LH5,
         [](BitWriter &b) {
             with_temp(b);
             // Sent as a single zero run of 5. Only a count of 0 may announce a table without code
             // lengths, so this is not the single-symbol form.
             put_literal_table(b, {0, 0, 0, 0, 0});
         },
         10, DATA_MALFORMED, "literal table has no used symbol"},
        {"a position table of no used symbol", METHOD_LH5,
         [](BitWriter &b) {
             one_literal(b);
             put_small_table(b, 4, {0, 0, 0}, false);
         },
         10, DATA_MALFORMED, "position table has no used symbol"},
        {"a code-length table of no used symbol", METHOD_LH5,
         [](BitWriter &b) {
             b.put(5, 16);
             put_small_table(b, 5, {0, 0, 0, 0}, true);
         },
         10, DATA_MALFORMED, "code-length table has no used symbol"},
        {"-lh4- position symbol 13: distance beyond 4096", METHOD_LH4,
         [](BitWriter &b) { put_block(b, LH4, {lit('a'), copy(5, 4097)}); }, 10, DATA_MALFORMED,
         "distance 4097 beyond the 4096-byte window"},
        {"-lh4- distance 8192 in the fast loop", METHOD_LH4,
         [](BitWriter &b) {
             // The block before it gives the fast loop input and output enough to be running when
             // the bad distance comes, so the check there is tested and not just the slow path's.
             lead_in(b, LH4);
             put_block(b, LH4, then_more({lit('a'), copy(5, 8192)}));
         },
         100000, DATA_MALFORMED, "distance 8192 beyond the 4096-byte window"},
        {"LHARK position symbol 32: distance beyond 65536", METHOD_LHARK,
         [](BitWriter &b) { put_block(b, LHARK, {lit('a'), copy(5, 65537)}); }, 10, DATA_MALFORMED,
         "distance 65537 beyond the 65536-byte window"},
        {"LHARK position symbol 63 in the fast loop", METHOD_LHARK,
         [](BitWriter &b) {
             lead_in(b, LHARK);
             // Position 3 * 2^30 + 12345 is symbol 63 with 30 extra bits, the largest symbol
             // LHARK's format can name. It is the only position in the block, so it goes out in
             // the single-symbol form.
             put_block(b, LHARK, then_more({lit('a'), copy(5, (3ull << 30) + 12345 + 1)}));
         },
         100000, DATA_MALFORMED, "distance 3221237818 beyond the 65536-byte window"},
        {"a copy past the original size", METHOD_LH5,
         [](BitWriter &b) { put_block(b, LH5, {lit('a'), lit('b'), copy(10, 2)}); }, 8, DATA_MALFORMED,
         "match runs past the original size"},
        {"a copy past the original size after the fast loop", METHOD_LH6,
         [](BitWriter &b) {
             lead_in(b, LH6);
             // The size given is one byte less than these commands make, so all copies fit but the
             // last, which passes the end by a single byte.
             put_block(b, LH6, std::vector<Command>(100, copy(256, 3000)));
         },
         3000 + 100 * 256 - 1, DATA_MALFORMED, "match runs past the original size"},
        {"data that ends inside a block head", METHOD_LH5, [](BitWriter &b) { b.put(5, 16); }, 10, DATA_SHORT,
         "compressed data ends early"},
        {"data that ends inside the commands", METHOD_LH5,
         [](BitWriter &b) { put_block(b, LH5, varied(200, 256, 8192, 9)); }, 100000, DATA_SHORT,
         "compressed data ends early"},
        {"data that ends after a block in the fast loop", METHOD_LH5, [](BitWriter &b) { lead_in(b, LH5); },
         1000000, DATA_SHORT, "compressed data ends early"},
    };
    for (const Fault &f : faults) {
        BitWriter b;
        f.write(b);
        Decoded d = decode(f.method, b.finish(), f.size);
        EXPECT_EQ(d.r.check, f.check) << f.name << ": " << d.r.detail;
        EXPECT_STREQ(d.r.detail, f.detail) << f.name;
        // Whatever the fault, no more than the original size may have been made.
        EXPECT_LE(d.r.produced, f.size) << f.name;
    }
}

TEST(HuffmanDecode, ATruncatedStreamIsShortWhereverItIsCut) {
    for (const Format *f : {&LH5, &LHARK}) {
        std::vector<Command> commands = varied(3000, 40, 3000, 21);
        std::string stream = encode(*f, commands, 500), want = expand(commands);
        // Cuts at every byte, from an empty stream on, fall into block heads, tables, codes and
        // extra bits alike. Even the last byte holds needed bits, so no cut may pass as whole.
        for (size_t keep = 0; keep < stream.size(); ++keep) {
            Decoded d = decode(f->method, stream.substr(0, keep), want.size(), crc_of(want));
            // Stops at the first wrong cut; an EXPECT here could repeat the same failure for every
            // later length.
            ASSERT_EQ(d.r.check, DATA_SHORT) << keep << " of " << stream.size() << ": " << d.r.detail;
            EXPECT_STREQ(d.r.detail, "compressed data ends early");
        }
    }
}

TEST(HuffmanDecode, AReadErrorIsShort) {
    std::vector<Command> commands = varied(300000, 256, 8192, 2);
    std::string stream = encode(LH5, commands), want = expand(commands);
    // Offsets 0 and 1 both fail the first read, as it would take up to 1000 bytes. At half the
    // stream several reads succeed first, so the error comes in the middle of decoding.
    for (size_t at : {size_t(0), size_t(1), stream.size() / 2}) {
        Memory in;
        in.bytes = stream;
        in.chunk = 1000;
        in.fail_at = at;
        Decoded d = decode(METHOD_LH5, in, want.size(), crc_of(want));
        EXPECT_EQ(d.r.check, DATA_SHORT) << at;
        // The result is the same DATA_SHORT as for data that ends early; only the text tells a
        // read error from a cut stream.
        EXPECT_STREQ(d.r.detail, "the file could not be read") << at;
    }
}

TEST(HuffmanDecode, FlippedBitsEndInAVerdict) {
    // Every outcome is allowed but a crash, a hang or more bytes than the original size.
    std::vector<Command> commands = varied(5000, 256, 65536, 4);
    std::string stream = encode(LH7, commands, 700), want = expand(commands);
    for (size_t bit = 0; bit < stream.size() * 8; bit += 3) {
        std::string damaged = stream;
        // Bits are counted from the top of each byte, as the stream is read. Steps of 3 do not
        // divide 8, so over each three bytes every place in a byte is flipped once.
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> bit % 8));
        Decoded d = decode(METHOD_LH7, damaged, want.size(), crc_of(want));
        EXPECT_LE(d.r.produced, want.size());
        EXPECT_EQ(d.out.size(), d.r.produced);
        // A flip may do no harm, in the padding of the last byte for example. But a stream
        // reported as good must have given the right bytes.
        if (d.r.check == DATA_OK) {
            EXPECT_TRUE(d.out == want) << bit;
        }
    }
}

TEST(HuffmanDecode, MethodsOfOtherFamiliesAreNotChecked) {
    Decoded d = decode(METHOD_UNKNOWN, "abc", 3);
    EXPECT_EQ(d.r.check, DATA_NOT_CHECKED);
}

// --- Real archives ---------------------------------------------------------

struct EntryData {
    std::string name;
    char method;
    std::string method_id;
    DataResult r;
    std::string bytes;
};

bool is_huffman(char method_char) { return strchr("4567x", method_char) != nullptr; }


// Checks every entry of an archive through the file layer, as the program does.
std::vector<EntryData> check_archive(const std::string &path) {
    std::vector<EntryData> entries;
    FileHandle fh = fs_open(path.c_str(), false);
    if (fh < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return entries;
    }
    static DecoderHolder decoder;
    QuietReport silent;
    ArchiveOptions options;
    options.any_system = true;
    options.dry_run = true;
    int64_t start = find_archive_start(context, fh, true);
    EXPECT_GE(start, 0) << path;
    fs_seek(fh, start, FS_SET);
    while (start >= 0 && read_header(context, fh, options, silent) == 0) {
        EntryData e;
        e.name = context.header.name ? context.header.name : "";
        e.method = context.header.method_char;
        e.method_id = context.header.method_id;
        DataSink sink = {append, &e.bytes};
        e.r = check_entry(fh, context.header, *decoder, &sink);
        entries.push_back(e);
    }
    fs_close(fh);
    return entries;
}

/// What `lhasa p` prints of the named entries (all of them without a name).
std::string lhasa_prints(const std::string &archive, const std::string &name = "") {
    // Archive and name stand in single quotes for the shell, so neither may contain one. Error
    // output is dropped, and a failing lhasa shows up as bytes that differ.
    return output_of("lhasa pq '" + archive + "'" + (name.empty() ? "" : " '" + name + "'") + " 2>/dev/null");
}

// The folder of lhasa's archives beside the corpus, or an empty string without a corpus, on which
// the tests skip themselves.
std::string lhasa_corpus() {
    std::string corpus = corpus_dir();
    return corpus.empty() ? "" : corpus + "/../lhasa/archives";
}

TEST(HuffmanArchives, CorpusEntriesDecodeToLhasasBytes) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    bool lhasa = have("lhasa");
    const char *archives[] = {
        "lha_amiga_122/lh4.lzh",    "lha_amiga_122/lh4_long.lzh", "lha213/lh5.lzh",
        "lha213/lh5_long.lzh",      "lha213/sfx.exe",             "lha_unix114i/lh6_long.lzh",
        "lha_amiga_212/lh6.lzh",    "explzh_723/h0_lh6.lzh",      "morphos_lha_2717/h2_lh6.lzh",
        "lha_unix114i/lh7_long.lzh", "lha_unix114i/h1_lh7.lzh",   "explzh_723/h2_lh7.lzh",
        "lhmelt_16536/h0_lh7.lzh",  "unlha32/h2_lhx.lzh",         "unlha32/lhx_long.lzh",
    };
    TempDir dir;
    for (const char *a : archives) {
        // Each archive is copied over the same temporary file, so the corpus itself is only read.
        std::string copy = dir / "a.lzh";
        write_file(copy, read_file(corpus + "/" + a));
        std::vector<EntryData> entries = check_archive(copy);
        ASSERT_EQ(entries.size(), 1u) << a;
        EXPECT_TRUE(is_huffman(entries[0].method)) << a;
        EXPECT_EQ(entries[0].r.check, DATA_OK) << a << ": " << entries[0].r.detail;
        if (lhasa) {
            EXPECT_TRUE(entries[0].bytes == lhasa_prints(copy)) << a;
        }
    }
    // Skipping at the end keeps the checks already made: a failure among them still fails the
    // test, and otherwise the skip tells that the byte comparison was left out.
    if (!lhasa) GTEST_SKIP() << "lhasa is not installed: the CRCs were checked, not the bytes";
}

TEST(HuffmanArchives, LharkArchivesDecodeWithTheirCrc) {
    // lhasa decodes these as plain -lh7- and reports a CRC error; their CRCs match here.
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    TempDir dir;
    for (const char *a : {"lhark04d/lh7.lzh", "lhark04d/lh7_long.lzh"}) {
        write_file(dir / "a.lzh", read_file(corpus + "/" + a));
        std::vector<EntryData> entries = check_archive(dir / "a.lzh");
        ASSERT_EQ(entries.size(), 1u) << a;
        EXPECT_EQ(method_of(entries[0].method_id.c_str(), 1, ' '), METHOD_LHARK);
        EXPECT_EQ(entries[0].r.check, DATA_OK) << a << ": " << entries[0].r.detail;
        EXPECT_GT(entries[0].r.produced, 10000u) << a;
    }
}

TEST(HuffmanArchives, TheTruncatedCorpusEntryIsShort) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    TempDir dir;
    write_file(dir / "a.lzh", read_file(corpus + "/regression/truncated.lzh"));
    std::vector<EntryData> entries = check_archive(dir / "a.lzh");
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].r.check, DATA_SHORT) << entries[0].r.detail;
    EXPECT_STREQ(entries[0].r.detail, "compressed data ends early");
}

TEST(HuffmanArchives, ALevel3Entry) {
    // The header reader takes no level 3; its data is found here by hand.
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    std::string file = read_file(corpus + "/lha_os2_208/h3_lh5.lzh");
    ASSERT_GT(file.size(), 32u);
    ASSERT_EQ(file[20], 3);
    // Reads n bytes as a little-endian number, starting from the last: the bytes 34 12 in hex give
    // 0x1234. The size check above covers all offsets used here.
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n; i-- > 0;) v = v << 8 | static_cast<uint8_t>(file[at + i]);
        return v;
    };
    Memory in;
    // The data starts where the header ends, at the length held in bytes 24 to 27, and runs for
    // the packed size at 7. The original size is at 11 and the CRC at 21.
    in.bytes = file.substr(le(24, 4), le(7, 4));
    Decoded d = decode(METHOD_LH5, in, le(11, 4), static_cast<uint16_t>(le(21, 2)));
    EXPECT_EQ(d.r.check, DATA_OK) << d.r.detail;
    if (have("lhasa")) {
        TempDir dir;
        write_file(dir / "a.lzh", file);
        // The / joins folder and file name before the + signs apply, so the quotes end up around
        // the whole path.
        EXPECT_TRUE(d.out == output_of("lhasa pq '" + dir / "a.lzh" + "' 2>/dev/null"));
    }
}

TEST(HuffmanArchives, AHugeEntryStreamsThroughTheWindow) {
    // 4.7 GB of zeros in -lh5-, its sizes in the 64-bit extended header.
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    TempDir dir;
    write_file(dir / "a.lzh", read_file(corpus + "/morphos_lha_2717/h2_huge.lzh"));
    FileHandle fh = fs_open((dir / "a.lzh").c_str(), false);
    ASSERT_GE(fh, 0);
    static DecoderHolder decoder;
    QuietReport silent;
    ArchiveOptions options;
    options.any_system = true;
    ASSERT_EQ(read_header(context, fh, options, silent), 0);
    // No sink is given: the output is only counted and put through the CRC, as gathering it would
    // take 4.7 GB of memory.
    DataResult r = check_entry(fh, context.header, *decoder);
    fs_close(fh);
    EXPECT_EQ(r.check, DATA_OK) << r.detail;
    // A size cut to 32 bits would leave about 0.4 GB here, far below this bound.
    EXPECT_GT(r.produced, 4000000000u);
}

// Files of some size for jlha, which stores what it cannot compress.
std::string file_of(const std::string &kind) {
    std::string s;
    // Fixed, so that a rebuilt cache gets the same files from the same C library.
    srand(99);
    // The kind "empty" matches none of the cases and so returns the empty string at the end.
    if (kind == "one") return "x";
    if (kind == "repetitive") {
        while (s.size() < 2000000) s += "abcabcabcabd" + std::to_string(s.size() % 7);
    } else if (kind == "text") {
        static const char *words[] = {"the",  "of",   "archive", "entry",   "header", "and",  "data",
                                      "tamoz", "size", "window",  "decoder", "a",      "is",   "block"};
        while (s.size() < 3000000) {
            s += words[rand() % 14];
            s += rand() % 9 ? " " : ".\n";
        }
    } else if (kind == "binary") {
        while (s.size() < 1500000) {
            unsigned kind_of = rand() % 4;
            size_t n = 100 + rand() % 3000;
            for (size_t i = 0; i < n; ++i)
                s += static_cast<char>(kind_of == 0   ? 0
                                       : kind_of == 1 ? i * 4 / 3
                                       : kind_of == 2 ? rand() % 256
                                                      : s[s.size() - 1 - rand() % std::min<size_t>(s.size(), 40000)]);
        }
    } else if (kind == "skewed") {
        while (s.size() < 2000000) s += static_cast<char>(rand() % 200 < 150 ? rand() % 20 : rand() % 200);
    }
    return s;
}

TEST(HuffmanArchives, JlhaArchivesOfEveryMethodAndLevel) {
    if (!have("jlha")) GTEST_SKIP() << "jlha is not installed";
    bool lhasa = have("lhasa");
    // Made once in the build tree: jlha starts a Java machine for each archive.
    std::string cache = std::string(TAMOZ_BINARY_DIR) + "/tests/jlha-huffman-1";
    const char *kinds[] = {"empty", "one", "repetitive", "text", "binary", "skewed"};
    // A cache that is complete is used as it stands. A change to file_of() or to the jlha commands
    // therefore has no effect until the folder is deleted or its name changed.
    if (!exists(cache + "/done")) {
        // Clears what an interrupted run may have left, since jlha would otherwise meet half-made
        // archives.
        output_of("rm -rf '" + cache + "' && mkdir -p '" + cache + "'");
        for (const char *k : kinds) write_file(cache + "/" + k, file_of(k));
        // The tiny files apart: jlha may store them with a wrong size, which
        // ends the walk after them.
        for (const char *level : {"0", "1", "2"})
            for (const char *m : {"5", "6", "7"})
                output_of("cd '" + cache + "' && jlha a" + level + "o" + m + " l" + level + m +
                          ".lzh repetitive text binary skewed >/dev/null 2>&1 && jlha a" + level + "o" + m + " t" +
                          level + m + ".lzh empty one >/dev/null 2>&1");
        // Written last, so that a run broken off earlier leaves no mark and the next one starts
        // afresh.
        write_file(cache + "/done", "");
    }
    int decoded = 0;
    for (const char *level : {"0", "1", "2"}) {
        for (const char *m : {"5", "6", "7"}) {
            for (const char *which : {"l", "t"}) {
                std::string archive = cache + "/" + which + level + m + ".lzh";
                std::vector<EntryData> entries = check_archive(archive);
                // The archive of larger files must list all four of them; for the tiny ones a
                // single entry is enough, as the walk may end early there.
                EXPECT_GE(entries.size(), which[0] == 'l' ? 4u : 1u) << archive;
                for (const EntryData &e : entries) {
                    if (!is_huffman(e.method)) continue;  // jlha stores what does not compress
                    ++decoded;
                    // The method's digit must be the one asked of jlha, or the loop would not test
                    // the methods it names.
                    EXPECT_EQ(e.method, m[0]) << archive << " " << e.name;
                    EXPECT_EQ(e.r.check, DATA_OK) << archive << " " << e.name << ": " << e.r.detail;
                    // Compared with the cached input file of the same name, which needs no second
                    // decoder to trust.
                    EXPECT_TRUE(e.bytes == read_file(cache + "/" + e.name)) << archive << " " << e.name;
                    if (lhasa) {
                        EXPECT_TRUE(e.bytes == lhasa_prints(archive, e.name)) << archive << " " << e.name;
                    }
                }
            }
        }
    }
    // Without this bound the test would pass even if every entry had been stored: 3 levels, 3
    // methods and 4 files make 36.
    EXPECT_GE(decoded, 3 * 3 * 4);  // repetitive, text, binary and skewed at least
    if (!lhasa) GTEST_SKIP() << "lhasa is not installed: compared with the files, not with lhasa";
}

}  // namespace
