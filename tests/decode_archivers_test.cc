// The decoders of LArc (-lzs-, -lz5-, and -lz4- stored) and PMarc (-pm1-,
// -pm2-, and -pm0- stored) beyond what Methods/DecodePeers holds them to
// (lhasa's bytes and verdicts on every entry of these methods, whole and
// damaged): where each entry's data really ends, the streams that the jlha
// library writes (tests/data/larc, made by make-jlha-streams.sh there), raw
// streams of known content, sizes that do not fit, streams written here for
// each fault, and the list of byte values held to a plain one.
//
// The entries are found by a reader of this test's own (levels 0 to 2), so
// that the decoders are tested apart from the program's reader.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/crc16.h"
#include "archive/decode.h"
#include "archive/recency_list.h"
#include "support.h"

namespace {

// --- Entries of these methods in the archives at hand ---------------------

struct Sample {
    std::string archive;  // the file's path
    int index = 0;        // among its entries
    std::string name, method_id;
    Method method = METHOD_UNKNOWN;
    int level = 0;
    size_t datap = 0, arc_size = 0;
    uint64_t org_size = 0;
    uint16_t crc = 0;
    std::string data() const { return file().substr(datap, arc_size); }
    const std::string &file() const;
    std::string where() const { return archive + " #" + std::to_string(index) + " " + name + " (" + method_id + ")"; }
};

std::map<std::string, std::string> &files() {
    static std::map<std::string, std::string> read;
    return read;
}
const std::string &Sample::file() const { return files()[archive]; }

unsigned le16_at(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<unsigned>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t le32_at(const std::string &b, size_t at) { return le16_at(b, at) | static_cast<uint32_t>(le16_at(b, at + 2)) << 16; }

bool is_method_id(const std::string &b, size_t at) {
    return b[at] == '-' && b[at + 4] == '-' &&
           ((b[at + 1] == 'l' && (b[at + 2] == 'h' || b[at + 2] == 'z')) || (b[at + 1] == 'p' && b[at + 2] == 'm'));
}

// One header at `at`: false when none is there. A level-0 or level-1 header
// must hold its checksum; PMarc's self-extractor header (level byte 'V') is none.
bool read_header_at(const std::string &b, size_t at, Sample &s) {
    if (at + 24 > b.size() || !is_method_id(b, at + 2)) return false;
    s.level = static_cast<uint8_t>(b[at + 20]);
    s.method_id = b.substr(at + 2, 5);
    s.arc_size = le32_at(b, at + 7);
    s.org_size = le32_at(b, at + 11);
    if (s.level == 0 || s.level == 1) {
        size_t size = static_cast<uint8_t>(b[at]) + 2u, name = static_cast<uint8_t>(b[at + 21]);
        if (at + size > b.size() || 24 + name > size) return false;
        unsigned sum = 0;
        for (size_t i = at + 2; i < at + size; ++i) sum += static_cast<uint8_t>(b[i]);
        if ((sum & 0xFF) != static_cast<uint8_t>(b[at + 1])) return false;
        s.name = b.substr(at + 22, name);
        s.crc = static_cast<uint16_t>(le16_at(b, at + 22 + name));
        s.datap = at + size;
        if (s.level == 1) {  // the compressed size counts the extended headers
            for (size_t next = le16_at(b, s.datap - 2); next; next = le16_at(b, s.datap - 2)) {
                if (s.datap + next > b.size() || next < 3 || next > s.arc_size) return false;
                s.datap += next;
                s.arc_size -= next;
            }
        }
    } else if (s.level == 2) {
        s.datap = at + le16_at(b, at);
        s.crc = static_cast<uint16_t>(le16_at(b, at + 21));
        s.name = "?";
    } else {
        return false;
    }
    s.method = method_of(s.method_id.c_str(), s.level, s.level == 0 ? 0 : b[at + 23]);
    return s.datap <= b.size();
}

bool ours(const Sample &s) {
    return s.method_id == "-lzs-" || s.method_id == "-lz5-" || s.method_id == "-lz4-" || s.method_id == "-pm0-" ||
           s.method_id == "-pm1-" || s.method_id == "-pm2-";
}

// The entries of LArc's and PMarc's methods in the archive in path: from its
// first header (the code of a self-extractor before it is passed over), one
// after the other to the end marker.
void add_samples(const std::string &path, std::vector<Sample> &found) {
    std::string &b = files()[path];
    b = read_file(path);
    Sample s;
    size_t at = 0;
    while (at + 24 <= b.size() && !read_header_at(b, at, s)) ++at;
    for (int index = 0; at < b.size() && b[at] != '\0' && read_header_at(b, at, s); ++index) {
        s.archive = path;
        s.index = index;
        if (s.datap + s.arc_size > b.size()) break;
        if (ours(s)) found.push_back(s);
        at = s.datap + s.arc_size;
    }
}

std::string larc_fixtures() { return std::string(TAMOZ_SOURCE_DIR) + "/tests/data/larc"; }

const std::vector<Sample> &samples() {
    static std::vector<Sample> found;
    static bool made = false;
    if (!made) {
        made = true;
        std::string corpus = lhasa_corpus_dir();
        std::vector<std::string> paths;
        if (!corpus.empty())
            for (auto &f : snapshot(corpus))
                if (f.first.back() != '/' && f.second != "link") paths.push_back(corpus + "/" + f.first);
        for (auto &f : snapshot(larc_fixtures()))
            if (f.first.size() > 4 && f.first.compare(f.first.size() - 4, 4, ".lzs") == 0)
                paths.push_back(larc_fixtures() + "/" + f.first);
        for (const std::string &p : paths) add_samples(p, found);
    }
    return found;
}

// --- Decoding --------------------------------------------------------------

// Bytes from memory, at most `chunk` a read, and a read error at the end where asked.
struct Memory {
    std::string bytes;
    size_t at = 0, chunk = 1000;
    bool error_at_end = false;
    static long read(void *context, uint8_t *to, long count) {
        Memory &m = *static_cast<Memory *>(context);
        if (m.at == m.bytes.size()) return m.error_at_end ? -1 : 0;
        size_t n = std::min({static_cast<size_t>(count), m.bytes.size() - m.at, m.chunk});
        memcpy(to, m.bytes.data() + m.at, n);
        m.at += n;
        return static_cast<long>(n);
    }
};

void keep(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

struct Decoded {
    DataResult r;
    std::string out;
};

Decoded decode(Method m, const std::string &stream, uint64_t size, uint16_t crc, bool error_at_end = false) {
    static Decoder *decoder = decoder_new();  // one for every entry, as a thread of the program has it
    Memory in;
    in.bytes = stream;
    in.error_at_end = error_at_end;
    DataSource source = {Memory::read, &in};
    Decoded d;
    DataSink sink = {keep, &d.out};
    d.r = check_data(*decoder, m, source, size, crc, &sink);
    return d;
}

Decoded decode(const Sample &s) { return decode(s.method, s.data(), s.org_size, s.crc); }

uint16_t crc_of(const std::string &s) { return crc16_plain(0, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

const char *check_name(DataCheck c) {
    static const char *names[] = {"ok", "crc", "short", "malformed", "long", "not-checked", "none"};
    return names[c];
}

// Where the data really ends (used): the bytes up to it decode alike, and
// one byte less is short. Behind it is what the encoders left unused.
TEST(ArchiverUsed, EveryEntrysDataEndsAtItsUsedBytes) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> unused;  // by method: in all, at most in one entry
    for (const Sample &s : samples()) {
        Decoded d = decode(s);
        ASSERT_EQ(d.r.check, DATA_OK) << s.where() << ": " << d.r.detail;
        EXPECT_EQ(d.r.commands_left, 0u) << s.where();
        ASSERT_LE(d.r.used, s.arc_size) << s.where();
        Decoded upto = decode(s.method, s.data().substr(0, d.r.used), s.org_size, s.crc);
        EXPECT_EQ(upto.r.check, DATA_OK) << s.where() << " up to its used bytes: " << upto.r.detail;
        EXPECT_EQ(upto.r.used, d.r.used) << s.where();
        if (d.r.used > 0) {
            Decoded less = decode(s.method, s.data().substr(0, d.r.used - 1), s.org_size, s.crc);
            EXPECT_EQ(less.r.check, DATA_SHORT) << s.where() << " a byte before its used bytes: " << less.r.detail;
        }
        auto &u = unused[s.method_id];
        u.first += s.arc_size - d.r.used;
        u.second = std::max<uint64_t>(u.second, s.arc_size - d.r.used);
    }
    for (auto &u : unused)
        printf("%s: %llu bytes behind the last the streams used, %llu at most in one entry\n", u.first.c_str(),
               static_cast<unsigned long long>(u.second.first), static_cast<unsigned long long>(u.second.second));
}

// The jlha library's streams are among the entries: every case it was made for.
TEST(ArchiverSamples, TheJlhaStreamsAreRead) {
    int lzs = 0, lz5 = 0;
    for (const Sample &s : samples()) {
        if (s.archive.compare(0, larc_fixtures().size(), larc_fixtures()) != 0) continue;
        lzs += s.method == METHOD_LZS;
        lz5 += s.method == METHOD_LZ5;
        if (s.method == METHOD_STORED) continue;
        // Each archive holds its file stored first: the same bytes.
        Decoded d = decode(s), stored = decode(samples()[&s - &samples()[0] - (s.method == METHOD_LZS ? 1 : 2)]);
        EXPECT_EQ(d.r.check, DATA_OK) << s.where() << ": " << d.r.detail;
        EXPECT_TRUE(d.out == stored.out) << s.where();
    }
    EXPECT_EQ(lzs, 6);
    EXPECT_EQ(lz5, 6);
}

// --- Raw streams of known content ------------------------------------------

// lhasa's test set holds the streams of a 18,092-byte text (lh0.bin) without
// an archive around them; its -pm2- stream is that of pmarc2/pm2.pma, 40 bytes
// more behind it, and its -lz5- stream has a byte more.
TEST(ArchiverKnown, RawStreamsDecodeToTheirText) {
    std::string corpus = lhasa_corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    std::string dir = corpus + "/../compressed/";
    std::string text = read_file(dir + "lh0.bin");
    ASSERT_EQ(text.size(), 18092u);
    struct Case {
        const char *file;
        Method method;
        size_t spare;
    };
    for (const Case &c : {Case{"lzs.bin", METHOD_LZS, 0}, Case{"lz5.bin", METHOD_LZ5, 1}}) {
        std::string stream = read_file(dir + c.file);
        Decoded d = decode(c.method, stream, text.size(), crc_of(text));
        EXPECT_EQ(d.r.check, DATA_OK) << c.file << ": " << d.r.detail;
        EXPECT_TRUE(d.out == text) << c.file;
        EXPECT_EQ(d.r.used + c.spare, stream.size()) << c.file;
    }
    const Sample *pm2 = nullptr;
    for (const Sample &s : samples())
        if (s.archive.find("pmarc2/pm2.pma") != std::string::npos) pm2 = &s;
    ASSERT_TRUE(pm2);
    std::string stream = read_file(dir + "pm2.bin");
    Decoded d = decode(METHOD_PM2, stream, pm2->org_size, pm2->crc);
    EXPECT_EQ(d.r.check, DATA_OK) << d.r.detail;
    EXPECT_TRUE(d.out == decode(*pm2).out);
    EXPECT_EQ(d.r.used, pm2->arc_size);
    EXPECT_EQ(stream.size(), pm2->arc_size + 40);
}

// --- Sizes that do not fit the stream --------------------------------------

// A real entry of each method given an original size that is not its own,
// more bytes behind its data, or a read error where its data ends.
TEST(ArchiverSizes, EveryMethodStopsAtTheOriginalSize) {
    if (lhasa_corpus_dir().empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    for (const char *name : {"larc333/lz5.lzs", "generated/lzs/lzs.lzs", "pmarc124/pm1.pma", "pmarc2/pm2.pma"}) {
        const Sample *found = nullptr;
        for (const Sample &s : samples())
            if (s.archive.find(name) != std::string::npos) found = &s;
        ASSERT_TRUE(found) << name;
        const Sample &s = *found;
        Decoded whole = decode(s);
        ASSERT_EQ(whole.r.check, DATA_OK) << name;
        // Bytes behind the stream are no fault, and not used.
        Decoded more = decode(s.method, s.data() + std::string(100, '\xA5'), s.org_size, s.crc);
        EXPECT_EQ(more.r.check, DATA_OK) << name;
        EXPECT_EQ(more.r.used, whole.r.used) << name;
        // A smaller size: the decoder stops there, in a copy too, and the
        // CRC is the judge.
        for (uint64_t less = 1; less <= 40; ++less) {
            Decoded d = decode(s.method, s.data(), s.org_size - less, s.crc);
            EXPECT_EQ(d.r.check, DATA_CRC) << name << " " << less << ": " << d.r.detail;
            EXPECT_TRUE(d.out == whole.out.substr(0, s.org_size - less)) << name << " " << less;
        }
        // A larger one: the bits run out.
        Decoded longer = decode(s.method, s.data(), s.org_size + 5000, s.crc);
        EXPECT_EQ(longer.r.check, DATA_SHORT) << name;
        EXPECT_STREQ(longer.r.detail, "compressed data ends early") << name;
        EXPECT_TRUE(longer.out.compare(0, whole.out.size(), whole.out) == 0) << name;
        // A read error.
        Decoded error = decode(s.method, s.data().substr(0, s.arc_size / 3), s.org_size, s.crc, true);
        EXPECT_EQ(error.r.check, DATA_SHORT) << name;
        EXPECT_STREQ(error.r.detail, unreadable_text) << name;
        EXPECT_TRUE(whole.out.compare(0, error.out.size(), error.out) == 0) << name;
        // Nothing to make: nothing is read.
        Decoded empty = decode(s.method, "", 0, 0);
        EXPECT_EQ(empty.r.check, DATA_OK) << name;
        EXPECT_EQ(empty.r.used, 0u) << name;
    }
}

// --- Streams written here --------------------------------------------------

// Bits, most significant first.
class BitWriter {
  public:
    BitWriter &put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_ += '\0';
            if (value >> i & 1) bytes_.back() = static_cast<char>(bytes_.back() | 0x80 >> count_ % 8);
            ++count_;
        }
        return *this;
    }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string bytes_;
    int count_ = 0;
};

struct Crafted {
    const char *what;
    Method method;
    std::string stream;
    std::string out;      // what it makes
    DataCheck check;
    const char *detail;   // "" for none
};

// A -pm2- code tree of B symbols in fields of W bits with base length D (x: a
// field, 0 for unused), behind the bit that is read by no decoder.
BitWriter pm2_code_tree(unsigned symbols, unsigned base, unsigned width, const std::vector<unsigned> &fields) {
    BitWriter w;
    w.put(0, 1).put(symbols, 5).put(base, 3);
    if (base) {
        w.put(width, 3);
        for (unsigned x : fields) w.put(x, width);
    }
    return w;
}

std::vector<Crafted> crafted() {
    std::vector<Crafted> cases;
    // -lzs-: a literal 'a', then a copy of 17 from the ring position just
    // written (2031): it overlaps itself. The size ends inside it.
    cases.push_back({"an -lzs- copy cut at the original size", METHOD_LZS,
                     BitWriter().put(1, 1).put('a', 8).put(0, 1).put(2031, 11).put(15, 4).bytes(), "aaaaaa", DATA_OK,
                     ""});
    // -lzs-: a copy from the ring before the first byte reads spaces.
    cases.push_back({"an -lzs- copy from the initial ring", METHOD_LZS,
                     BitWriter().put(0, 1).put(100, 11).put(3, 4).put(1, 1).put('!', 8).bytes(), "     !", DATA_OK, ""});
    // -lz5-: from the ring's pattern: 13 bytes of 'A' at 13 * 65 = 0x34D; 3
    // of them, then a literal. The flag byte's other bits are never read.
    cases.push_back({"an -lz5- copy from the initial pattern", METHOD_LZ5,
                     std::string("\x02\x4D\x30", 3) + "!", "AAA!", DATA_OK, ""});
    cases.push_back({"an -lz5- copy whose second byte is missing", METHOD_LZ5, std::string("\x00\x45", 2), "",
                     DATA_SHORT, "compressed data ends early"});
    // -pm2-: code trees that cannot be.
    cases.push_back({"a -pm2- code tree of one symbol, numbered -1", METHOD_PM2, pm2_code_tree(0, 0, 0, {}).bytes(), "",
                     DATA_MALFORMED, "code tree of one symbol, numbered -1"});
    cases.push_back({"a -pm2- code tree whose one symbol means nothing", METHOD_PM2,
                     pm2_code_tree(30, 0, 0, {}).put(0, 15).bytes(), "", DATA_MALFORMED,
                     "code tree symbol 29, which has no meaning"});
    cases.push_back({"an incomplete -pm2- code tree", METHOD_PM2, pm2_code_tree(2, 1, 1, {1, 0}).bytes(), "",
                     DATA_MALFORMED, "code tree is incomplete"});
    cases.push_back({"an oversubscribed -pm2- code tree", METHOD_PM2, pm2_code_tree(3, 1, 1, {1, 1, 1}).bytes(), "",
                     DATA_MALFORMED, "code tree is oversubscribed"});
    // -pm2-: ten symbols, 0 and 9 of 2 bits (00 and 01), the others of 4,
    // an offset tree of no used length (and none before), then symbol 9, a
    // copy of 3.
    {
        BitWriter w = pm2_code_tree(10, 2, 2, {1, 3, 3, 3, 3, 3, 3, 3, 3, 1});
        w.put(0, 3).put(0, 3).put(0, 3).put(0, 3).put(0, 3);  // offset tree: nothing used
        w.put(1, 2);                                          // symbol 9
        cases.push_back({"a -pm2- copy before any offset tree", METHOD_PM2, w.bytes(), "", DATA_MALFORMED,
                         "a copy before any offset tree"});
    }
    // -pm2-: the same, its offset tree of one symbol (no bits): symbol 0,
    // offset 6 bits. Literal class 0 with index 0 is a space; then a copy of
    // 3 from 1 back.
    {
        BitWriter w = pm2_code_tree(10, 2, 2, {1, 3, 3, 3, 3, 3, 3, 3, 3, 1});
        w.put(5, 3).put(0, 3).put(0, 3).put(0, 3).put(0, 3);  // offset tree: symbol 0 alone
        w.put(0, 2).put(0, 3);                                // literal: index 0
        w.put(1, 2).put(0, 6);                                // copy of 3, offset 0
        cases.push_back({"a -pm2- offset tree of one symbol", METHOD_PM2, w.bytes(), "    ", DATA_OK, ""});
    }
    // -pm2-: the same, and at 1,024 bytes an offset tree of no used length:
    // the one before stays in force, and the copy behind it reads 6 bits.
    {
        BitWriter w = pm2_code_tree(10, 2, 2, {1, 3, 3, 3, 3, 3, 3, 3, 3, 1});
        w.put(5, 3).put(0, 3).put(0, 3).put(0, 3).put(0, 3);  // offset tree: symbol 0 alone
        w.put(0, 2).put(0, 3);                                // a space
        for (int k = 0; k < 341; ++k) w.put(1, 2).put(0, 6);  // 1,023 more
        for (int k = 0; k < 6; ++k) w.put(0, 3);              // offset tree: nothing used
        w.put(11, 4).put(24, 5);                              // literal: index 88, 'x'
        w.put(1, 2).put(1, 6);                                // copy of 3, offset 1
        cases.push_back({"a -pm2- offset tree of no used length", METHOD_PM2, w.bytes(), std::string(1024, ' ') + "x x ",
                         DATA_OK, ""});
    }
    // -pm2-: the stream ends after its first bit: the zeros read past it
    // would make a code tree that cannot be, but the data ended first.
    cases.push_back({"a -pm2- stream of one byte", METHOD_PM2, std::string(1, '\0'), "", DATA_SHORT,
                     "compressed data ends early"});
    // -pm1-: tree 31 (no bits for a class); a copy first, before any byte.
    cases.push_back({"a -pm1- copy before the first byte", METHOD_PM1,
                     BitWriter().put(31, 5).put(0, 1).put(0, 1).put(0, 6).bytes(), "", DATA_MALFORMED,
                     "distance 1 before the first byte, 0 bytes out"});
    // -pm1-: a run of one literal (index 1 of class 0: '!') that ends the
    // file: no copy is read behind it.
    cases.push_back({"a -pm1- stream that ends in a short run", METHOD_PM1,
                     BitWriter().put(31, 5).put(1, 1).put(0, 2).put(1, 4).bytes(), "!", DATA_OK, ""});
    // -pm1-: a run of two, then the copy behind it with no command bit:
    // kind 0 (n < 64: no more bits), offset 0, a copy of 2 of the last byte.
    cases.push_back({"a -pm1- copy behind a short run", METHOD_PM1,
                     BitWriter().put(31, 5).put(1, 1).put(1, 2).put(1, 4).put(2, 4).put(0, 1).put(0, 6).bytes(), "!\"\"\"",
                     DATA_OK, ""});
    return cases;
}

TEST(ArchiverCrafted, EachCaseAsItMustBe) {
    for (const Crafted &c : crafted()) {
        Decoded d = decode(c.method, c.stream, c.out.empty() ? 10 : c.out.size(), crc_of(c.out));
        EXPECT_EQ(check_name(d.r.check), std::string(check_name(c.check))) << c.what << ": " << d.r.detail;
        EXPECT_STREQ(d.r.detail, c.detail) << c.what;
        if (c.check == DATA_OK) {
            EXPECT_TRUE(d.out == c.out) << c.what << ": " << d.out;
            EXPECT_EQ(d.r.used, c.stream.size()) << c.what;
        }
    }
}

// --- The list of byte values -----------------------------------------------

// The list as PMarc describes it: every byte moved to the front as it comes.
struct PlainList {
    std::vector<uint8_t> order;
    void touch(uint8_t v) {
        order.erase(std::find(order.begin(), order.end(), v));
        order.insert(order.begin(), v);
    }
};

// Literals and runs of copied bytes at random, long and short, of few values
// and of all: the list that takes them in at each look and the plain one
// agree at every look. The marks' count running over is among them.
TEST(RecencyList, AgreesWithAListThatMovesEveryByte) {
    std::mt19937 random(30);
    uint8_t start[256];
    for (int i = 0; i < 256; ++i) start[i] = static_cast<uint8_t>(i * 37 + 11);
    RecencyList list;
    list.reset(start);
    PlainList plain;
    plain.order.assign(start, start + 256);
    std::vector<uint8_t> made;
    size_t taken_in = 0;
    for (int look = 0; look < 20000; ++look) {
        if (look == 10000) list.round = UINT32_MAX;
        unsigned kind = random() % 4, length = random() % 5 == 0 ? random() % 3000 : random() % 40;
        unsigned values = kind == 0 ? 2 : kind == 1 ? 16 : 256;
        for (unsigned k = 0; k < length; ++k) {
            uint8_t v = kind == 3 && !made.empty() ? made[made.size() - 1 - random() % std::min<size_t>(made.size(), 50)]
                                                   : plain.order[random() % values];
            made.push_back(v);
            plain.touch(v);
        }
        list.catch_up(made.data() + taken_in, made.data() + made.size());
        ASSERT_TRUE(std::equal(list.order, list.order + 256, plain.order.begin())) << "look " << look;
        unsigned i = random() % 3 == 0 ? random() % 256 : random() % 24;
        uint8_t v = list.take(i);
        EXPECT_EQ(v, plain.order[i]);
        made.push_back(v);
        plain.touch(v);
        taken_in = made.size();
        ASSERT_TRUE(std::equal(list.order, list.order + 256, plain.order.begin())) << "look " << look;
    }
}

}  // namespace
