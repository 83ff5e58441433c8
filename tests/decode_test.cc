// The decoders held to the LZH tools on this machine. Every entry of every
// archive at hand (lhasa's corpus, libarchive's fixtures, tests/data, and
// archives that jlha makes of files of every kind) is walked with the
// program's own header reader and checked with check_entry; its verdict must
// be that of `lhasa t` and `7zz t` wherever they decode the method, and its
// bytes those that `lhasa p` prints. Then the same entries damaged: a bit
// flipped in the data, the data cut short, the header's CRC changed.
//
// Each peer runs on a copy of the one entry, alone in an archive of its own,
// so that its verdict is the entry's, whatever the other entries hold.
//
// Where the peers are known to be wrong, a named test shows it; everywhere
// else they must agree.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/crc16.h"
#include "lh2_encoder.h"
#include "same_result.h"
#include "support.h"

namespace {

// The reader's working memory, as a thread of the program has it.
ArchiveContext context;

Decoder &decoder() {
    static Decoder *d = decoder_new();
    return *d;
}

const char *method_name(Method m) {
    static const char *names[] = {"lhd", "lh0", "lh1", "lh4", "lh5", "lh6", "lh7", "lhx", "lhark",
                                  "lh2", "lh3", "lzs", "lz5", "pm1", "pm2", "unknown"};
    return names[m];
}

const char *check_name(DataCheck c) {
    static const char *names[] = {"ok", "crc", "short", "malformed", "long", "not-checked", "none"};
    return names[c];
}

// Entries larger than this are left to a test of their own: the harness
// keeps every entry's bytes.
constexpr int64_t largest_entry = 64 << 20;

// One entry as the walk found it.
struct Entry {
    std::string archive;  // the file's path
    int index = 0;        // among the archive's entries
    std::string name;
    Method method = METHOD_UNKNOWN;
    std::string id;  // the method id as stored ("-lz4-")
    int level = 0;
    char os_id = 0;
    int64_t startp = 0, datap = 0, nextp = 0, org_size = 0, arc_size = 0;
    uint16_t crc = 0;
    bool checked = false;  // check_entry was called
    DataResult r;
    std::string bytes;  // what check_entry decoded
    std::string where() const {
        return archive + " #" + std::to_string(index) + " " + name + " (" + method_name(method) + ")";
    }
};

struct Walk {
    std::vector<Entry> entries;
    int end = 0;  // read_header's last status: 1 the end marker, negative a fault; 0: no archive found
};

void keep(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

// Walks the archive in path with the program's reader (as /X does: archives
// of every system), checking the data of every entry for which wanted is true.
// The walk reads the file's bytes from memory.
template <typename Wanted>
Walk walk(const std::string &path, Wanted wanted) {
    Walk w;
    const std::string bytes = read_file(path);
    FileHandle fh = fs_open_memory(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_GE(fh, 0) << path;
    if (fh < 0) return w;
    int64_t start = find_archive_start(context, fh, true);
    if (start >= 0) {
        fs_seek(fh, start, FS_SET);
        ArchiveOptions options;
        options.any_system = true;
        ReaderMessages quiet;
        for (;;) {
            int status = read_header(context, fh, options, quiet);
            if (status != 0) {
                w.end = status;
                break;
            }
            const HeaderInfo &h = context.header;
            Entry e;
            e.archive = path;
            e.index = static_cast<int>(w.entries.size());
            e.name = h.name ? std::string(h.name) : "";
            e.method = method_of(h.method_id, h.level, h.os_id);
            e.id = h.method_id;
            e.level = h.level;
            e.os_id = h.os_id;
            e.startp = h.startp;
            e.datap = h.datap;
            e.nextp = h.nextp;
            e.org_size = h.org_size;
            e.arc_size = h.arc_size;
            e.crc = h.crc;
            if (wanted(e)) {
                DataSink sink = {keep, &e.bytes};
                e.r = check_entry(fh, h, decoder(), &sink);
                e.checked = true;
            }
            w.entries.push_back(e);
        }
    }
    fs_close(fh);
    return w;
}

// ---- the peers ----

enum Verdict { SOUND, DAMAGED, UNSUPPORTED };
const char *verdict_name(Verdict v) { return v == SOUND ? "sound" : v == DAMAGED ? "damaged" : "unsupported"; }

bool have_peers() { return have("lhasa") && have("7zz"); }

// What lhasa 0.3.1 and 7-Zip decode (by running them on the corpus): lhasa
// every method but LHARK's, which it takes for plain -lh7-, and -lh2- and
// -lh3-; 7-Zip neither -lh1-, nor -lhx-, nor LHARK's, nor LArc's and PMarc's.
bool lhasa_decodes(Method m) { return (m >= METHOD_STORED && m <= METHOD_LHX) || (m >= METHOD_LZS && m <= METHOD_PM2); }
bool sevenzip_decodes(Method m) { return m == METHOD_STORED || (m >= METHOD_LH4 && m <= METHOD_LH7); }

Verdict lhasa_verdict(const std::string &path) {
    std::string out = output_of("lhasa t '" + path + "' 2>&1");
    if (out.empty()) return UNSUPPORTED;
    return out.find("- Tested") != std::string::npos ? SOUND : DAMAGED;
}

Verdict sevenzip_verdict(const std::string &path) {
    std::string out = output_of("7zz t '" + path + "' 2>&1");
    if (out.find("Unsupported Method") != std::string::npos || out.find("as archive") != std::string::npos)
        return UNSUPPORTED;
    return out.find("Everything is Ok") != std::string::npos ? SOUND : DAMAGED;
}

Verdict bsdtar_verdict(const std::string &path) {
    std::string out = output_of("bsdtar -xOf '" + path + "' 2>&1 >/dev/null; echo \"status $?\"");
    if (out.find("Unsupported") != std::string::npos || out.find("Unrecognized") != std::string::npos)
        return UNSUPPORTED;
    return out == "status 0\n" ? SOUND : DAMAGED;
}

std::string lhasa_prints(const std::string &path) { return output_of("lhasa pq '" + path + "' 2>/dev/null"); }

// ---- the archives ----

std::string lhasa_corpus() {
    std::string c = corpus_dir();
    return c.empty() ? c : c + "/../lhasa/archives";
}

std::vector<std::string> files_below(const std::string &dir) {
    std::vector<std::string> paths;
    if (dir.empty()) return paths;
    for (auto &f : snapshot(dir))
        if (f.first.back() != '/' && f.second != "link") paths.push_back(dir + "/" + f.first);
    return paths;
}

// Files of every kind, made the same on every run (the name of jlha_archives'
// cache goes with them).
std::vector<std::pair<std::string, std::string>> sample_files() {
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string random(300000, '\0'), skewed(600000, '\0'), text, binary, repeat;
    for (char &c : random) c = static_cast<char>(next());
    for (char &c : skewed) {  // 200 symbols, the low ones far more often
        uint64_t v = next();
        c = static_cast<char>((v & 0xFF) % (1 + (v >> 8 & 0xFF) % 200));
    }
    static const char *words[] = {"the ", "archive ", "of ", "floppy ", "disk ", "and ", "a ", "header ", "which ",
                                  "holds ", "data ", "checked ", "byte ", "by ", "LHa ", "1991, ", "files. ", "in "};
    while (text.size() < 3000000) {
        uint64_t v = next();
        text += words[v % 18];
        if ((v >> 20) % 11 == 0) text += "\r\n";
    }
    for (uint32_t i = 0; binary.size() < 1000000; ++i) {  // records: a counter, a small random field, padding
        uint64_t v = next();
        uint32_t fields[4] = {i, static_cast<uint32_t>(v & 0x3FF), 0, static_cast<uint32_t>(v >> 40 & 0xFF) * 0x01010101u};
        binary.append(reinterpret_cast<const char *>(fields), sizeof fields);
    }
    while (repeat.size() < 2000000) repeat += "abcabcabd";
    return {{"empty.txt", ""},     {"one.txt", "x"},        {"repeat.txt", repeat}, {"random.bin", random},
            {"skewed.bin", skewed}, {"text.txt", text}, {"binary.bin", binary}};
}

// Archives that jlha writes of the sample files at each of its methods
// (-lh5-, -lh6-, -lh7-, and stored) and header levels 0, 1 and 2, made
// once into the build tree (jlha is slow to start).
std::vector<std::string> jlha_archives() {
    std::vector<std::string> paths;
    if (!have("jlha")) return paths;
    // Named for the sample files: a change to them gets a new name.
    const std::string cache = std::string(TAMOZ_BINARY_DIR) + "/decode-jlha-1";
    static const char *methods[] = {"o5", "o6", "o7", "z"};
    auto list = [&]() {
        paths.clear();
        for (const char *m : methods)
            for (int level = 0; level <= 2; ++level) paths.push_back(cache + "/" + m + "-" + std::to_string(level) + ".lzh");
    };
    list();
    if (exists(cache + "/done")) return paths;
    // Made beside the cache and moved into place at once: tests running at
    // the same time each make their own, and the first one moved stays.
    TempDir work;
    std::string made = cache + "-" + work.path().substr(work.path().rfind('/') + 1);
    make_directory(made);
    std::string names;
    for (auto &f : sample_files()) {
        write_file(work / f.first, f.second);
        names += " " + f.first;
    }
    for (const char *m : methods)
        for (int level = 0; level <= 2; ++level) {
            std::string archive = made + "/" + m + "-" + std::to_string(level) + ".lzh";
            output_of("cd '" + work.path() + "' && jlha a" + std::to_string(level) + m + "q '" + archive + "'" + names +
                      " >/dev/null 2>&1");
        }
    write_file(made + "/done", "");
    if (rename(made.c_str(), cache.c_str()) != 0) output_of("rm -rf '" + made + "'");
    return paths;
}

std::vector<std::string> all_archives() {
    std::vector<std::string> paths = files_below(lhasa_corpus());
    for (auto &p : files_below(corpus_dir())) paths.push_back(p);
    for (auto &p : files_below(std::string(TAMOZ_SOURCE_DIR) + "/tests/data"))
        if (p.size() > 4 && (p.compare(p.size() - 4, 4, ".lzh") == 0 || p.compare(p.size() - 4, 4, ".lzs") == 0))
            paths.push_back(p);
    for (auto &p : jlha_archives()) paths.push_back(p);
    return paths;
}

// Archives whose peers are wrong about them, with a test of their own.
bool left_to_a_named_test(const std::string &path) {
    return path.find("morphos_lha_2717/h2_huge.lzh") != std::string::npos;
}

// The archive bytes of one entry alone: its header and data, then the end marker.
std::string alone(const Entry &e) {
    static std::map<std::string, std::string> files;  // the archive last read, kept for its next entry
    if (!files.count(e.archive)) {
        files.clear();
        files[e.archive] = read_file(e.archive);
    }
    const std::string &file = files[e.archive];
    int64_t end = std::min<int64_t>(e.nextp, static_cast<int64_t>(file.size()));
    return file.substr(static_cast<size_t>(e.startp), static_cast<size_t>(end - e.startp)) + std::string(1, '\0');
}

// Walks the one-entry archive in path; its entry, checked.
Entry check_alone(const std::string &path) {
    Walk w = walk(path, [](const Entry &) { return true; });
    EXPECT_EQ(w.entries.size(), 1u) << path;
    return w.entries.empty() ? Entry() : w.entries[0];
}

// Holds the program's verdict on the one entry in path to the peers'.
// Returns the program's result.
//
// Where the peers read the archive otherwise, they are not asked:
// - Amiga LHA writes a directory as a nameless, empty -lh0- entry, which
//   lhasa passes over in silence (lha_amiga_122/lh0_dirs_bug.lzh);
// - 7-Zip reads the data of a level-2 entry of OS-9's LHA (OS id '9') from
//   one byte before where its header ends, and finds a CRC error
//   (lha_os9_211c/h2_*.lzh: see DecodePeerFaults.SevenZipMisreadsOs9LevelTwoHeaders);
// - 7-Zip reads neither level-3 headers nor LArc's and PMarc's archives
//   (their stored entries it opens as what they store, a gzip file);
// - libarchive's symlink_missing_target.lzh ends in a level-0 header too
//   short to hold its CRC (26 bytes, for a 6-byte name): the program's reader
//   takes the CRC from behind it and finds a mismatch, lhasa and 7-Zip see no
//   entry there.
// lhasa p prints a MacLHA entry in MacBinary (OS id 'm') as its data fork
// alone: its bytes are then the program's from byte 128 on.
bool os9_level2(const Entry &e) { return e.level == 2 && e.os_id == '9'; }
bool sevenzip_reads(const Entry &e) { return e.level < 3 && e.id.compare(0, 3, "-lh") == 0 && !os9_level2(e); }
bool header_without_crc(const Entry &e) {
    return e.index == 1 && e.archive.find("libarchive/symlink_missing_target.lzh") != std::string::npos;
}
bool amiga_directory(const Entry &e) { return e.method == METHOD_STORED && e.name.empty() && e.org_size == 0; }

void expect_peers_agree(const Entry &ours, const std::string &path, const std::string &what) {
    Verdict mine = ours.r.check == DATA_OK ? SOUND : DAMAGED;
    if (header_without_crc(ours)) return;
    if (lhasa_decodes(ours.method) && !amiga_directory(ours)) {
        Verdict theirs = lhasa_verdict(path);
        EXPECT_EQ(verdict_name(mine), std::string(verdict_name(theirs)))
            << what << ": lhasa t, and ours says " << check_name(ours.r.check) << " " << ours.r.detail;
        if (mine == SOUND && theirs == SOUND) {
            std::string printed = lhasa_prints(path);
            bool fork = ours.os_id == 'm' && printed.size() + 128 <= ours.bytes.size() && printed != ours.bytes;
            EXPECT_TRUE(printed == (fork ? ours.bytes.substr(128, printed.size()) : ours.bytes))
                << what << ": not the bytes that lhasa p prints";
        }
    }
    if (sevenzip_decodes(ours.method) && sevenzip_reads(ours)) {
        Verdict theirs = sevenzip_verdict(path);
        EXPECT_EQ(verdict_name(mine), std::string(verdict_name(theirs)))
            << what << ": 7zz t, and ours says " << check_name(ours.r.check) << " " << ours.r.detail;
    }
}

// The methods the program decodes: for each, every entry of that method.
class DecodePeers : public ::testing::TestWithParam<Method> {
  protected:
    void SetUp() override {
        if (!have_peers()) GTEST_SKIP() << "lhasa or 7zz is not installed";
        if (corpus_dir().empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    }
    // Every entry of the method, checked; archives left to named tests are left out.
    std::vector<Entry> entries() {
        Method m = GetParam();
        std::vector<Entry> found;
        for (const std::string &path : all_archives()) {
            if (left_to_a_named_test(path)) continue;
            auto wanted = [m](const Entry &e) { return e.method == m && e.org_size <= largest_entry; };
            for (Entry &e : walk(path, wanted).entries)
                if (e.checked) found.push_back(std::move(e));
        }
        EXPECT_FALSE(found.empty()) << "no entry of " << method_name(m);
        return found;
    }
};

TEST_P(DecodePeers, SoundAndDamagedAsThePeersSay) {
    TempDir dir;
    int ok = 0;
    for (const Entry &e : entries()) {
        EXPECT_NE(e.r.check, DATA_NOT_CHECKED) << e.where();
        EXPECT_EQ(e.r.produced, e.bytes.size()) << e.where();
        EXPECT_EQ(e.r.crc, crc16_plain(0, reinterpret_cast<const uint8_t *>(e.bytes.data()), e.bytes.size())) << e.where();
        if (e.r.check == DATA_OK) {
            EXPECT_EQ(static_cast<int64_t>(e.bytes.size()), e.org_size) << e.where();
            ++ok;
        }
        write_file(dir / "one.lzh", alone(e));
        Entry single = check_alone(dir / "one.lzh");
        EXPECT_EQ(single.r.check, e.r.check) << e.where() << ": alone";
        expect_peers_agree(e, dir / "one.lzh", e.where());
    }
    EXPECT_GT(ok, 0);
}

// A bit flipped in the middle of each entry's data (not in its last byte,
// where it may fall in the padding that no decoder reads). Some flips change
// nothing (a copy's position moved to a byte of the same value): the program
// may call such an entry sound only when its bytes are the original's, and
// the peers must say the same.
TEST_P(DecodePeers, FlippedBitFoundDamaged) {
    TempDir dir;
    int damaged = 0, harmless = 0;
    for (const Entry &e : entries()) {
        if (e.arc_size == 0 || e.r.check != DATA_OK) continue;
        std::string bytes = alone(e);
        size_t at = static_cast<size_t>(e.datap - e.startp + (e.arc_size - 1) / 2);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        write_file(dir / "flip.lzh", bytes);
        Entry flipped = check_alone(dir / "flip.lzh");
        std::string what = e.where() + " with a bit flipped";
        if (flipped.r.check == DATA_OK) {
            EXPECT_TRUE(flipped.bytes == e.bytes) << what << ": called sound, but decodes otherwise";
            EXPECT_NE(e.method, METHOD_STORED) << what;  // a CRC-16 sees every flipped bit
            ++harmless;
        } else {
            ++damaged;
        }
        expect_peers_agree(flipped, dir / "flip.lzh", what);
    }
    EXPECT_GT(damaged, 0);
    if (harmless) printf("%d of %d flips changed no byte\n", harmless, harmless + damaged);
}

// The stored CRC of each entry changed (the header's checksum or CRC made to match).
TEST_P(DecodePeers, ChangedCrcFieldFoundCrc) {
    TempDir dir;
    for (const Entry &e : entries()) {
        if (e.r.check != DATA_OK) continue;
        std::string bytes = alone(e);
        auto *b = reinterpret_cast<uint8_t *>(&bytes[0]);
        size_t chain;  // the size field of the first extended header
        size_t width = e.level == 3 ? 4 : 2;  // of each extended header's size
        if (e.level < 2) {
            b[22 + b[21]] ^= 0x5A;
            unsigned sum = 0;
            for (int i = 2; i < b[0] + 2; ++i) sum += b[i];
            b[1] = static_cast<uint8_t>(sum);
            chain = e.level == 1 ? b[0] : 0;
        } else {
            b[21] ^= 0x5A;
            chain = e.level == 3 ? 28 : 24;
        }
        auto size_at = [&](size_t at) { return width == 4 ? get_le32(b + at) : get_le16(b + at); };
        // Levels 1 to 3 may hold the header's own CRC, of all its bytes, in
        // an extended header of type 0.
        size_t crc_at = 0, at = chain;
        if (chain)
            for (; at + width + 1 <= bytes.size() && size_at(at) != 0; at += size_at(at))
                if (b[at + width] == 0 && size_at(at) >= width + 3) crc_at = at + width + 1;
        if (crc_at) {
            size_t total = e.level == 3   ? get_le32(b + 24)
                           : e.level == 2 ? get_le16(b) + (e.os_id == 'K' ? 2u : 0u)  // OS-9/68k leaves 2 bytes out
                                          : at + 2;
            b[crc_at] = b[crc_at + 1] = 0;
            uint16_t crc = fixture::crc16(bytes.substr(0, total));
            b[crc_at] = static_cast<uint8_t>(crc);
            b[crc_at + 1] = static_cast<uint8_t>(crc >> 8);
        }
        write_file(dir / "crc.lzh", bytes);
        Entry changed = check_alone(dir / "crc.lzh");
        std::string what = e.where() + " with its CRC field changed";
        EXPECT_EQ(changed.r.check, DATA_CRC) << what << ": " << changed.r.detail;
        EXPECT_TRUE(changed.bytes == e.bytes) << what;
        expect_peers_agree(changed, dir / "crc.lzh", what);
    }
}

// Each archive whose last entry with data is of the method, cut in the middle
// of that entry's data: the entries before it check as before, and it is short.
TEST_P(DecodePeers, LastEntryCutShortFoundShort) {
    TempDir dir;
    Method m = GetParam();
    int cut = 0;
    for (const std::string &path : all_archives()) {
        if (left_to_a_named_test(path)) continue;
        auto small = [](const Entry &e) { return e.org_size <= largest_entry; };
        Walk whole = walk(path, small);
        const Entry *last = nullptr;
        for (const Entry &e : whole.entries)
            if (e.arc_size > 0 && e.method != METHOD_DIRECTORY) last = &e;
        if (!last || last->method != m || !last->checked || last->r.check != DATA_OK) continue;
        std::string bytes = read_file(path);
        bytes.resize(static_cast<size_t>(last->datap + last->arc_size / 2));
        write_file(dir / "cut.lzh", bytes);
        Walk w = walk(dir / "cut.lzh", small);
        ASSERT_GT(w.entries.size(), static_cast<size_t>(last->index)) << last->where();
        for (int i = 0; i < last->index; ++i) EXPECT_EQ(w.entries[i].r.check, whole.entries[i].r.check) << path << " #" << i;
        const Entry &e = w.entries[last->index];
        EXPECT_EQ(e.r.check, DATA_SHORT) << last->where() << " cut short: " << e.r.detail;
        EXPECT_LT(e.r.produced, static_cast<uint64_t>(last->org_size)) << last->where();
        EXPECT_TRUE(e.bytes == last->bytes.substr(0, e.bytes.size())) << last->where();
        // The peers too, on the entry alone.
        write_file(dir / "cut-alone.lzh", bytes.substr(static_cast<size_t>(last->startp)) + fixture::end_marker());
        expect_peers_agree(check_alone(dir / "cut-alone.lzh"), dir / "cut-alone.lzh", last->where() + " cut short");
        ++cut;
    }
    EXPECT_GT(cut, 0) << "no archive ends in an entry of " << method_name(m);
}

INSTANTIATE_TEST_SUITE_P(Methods, DecodePeers,
                         ::testing::Values(METHOD_STORED, METHOD_LH1, METHOD_LH4, METHOD_LH5, METHOD_LH6, METHOD_LH7,
                                           METHOD_LHX, METHOD_LHARK, METHOD_LH2, METHOD_LH3, METHOD_LZS, METHOD_LZ5,
                                           METHOD_PM1, METHOD_PM2),
                         [](const ::testing::TestParamInfo<Method> &info) { return std::string(method_name(info.param)); });

// ---- where a peer is wrong ----

// Bits, most significant first, as the static-Huffman methods read them.
class BitWriter {
  public:
    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_ += '\0';
            if (value >> i & 1) bytes_.back() = static_cast<char>(bytes_.back() | 0x80 >> count_ % 8);
            ++count_;
        }
    }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string bytes_;
    int count_ = 0;
};

// An archive of one -lh5- entry whose data is stream and decodes to original.
std::string lh5_archive(const std::string &stream, const std::string &original) {
    fixture::Entry e;
    e.name = "CRAFTED.TXT";
    e.method = "-lh5-";
    e.data = stream;
    e.original_size = static_cast<uint32_t>(original.size());
    e.crc = fixture::crc16(original);
    return fixture::level0(e) + fixture::end_marker();
}

// A copy of 3 bytes from before the first byte, then "a": the window's
// initial spaces, which old encoders really use. 7-Zip calls it a data error.
TEST(DecodePeerFaults, SevenZipRejectsCopiesFromTheInitialSpaces) {
    BitWriter w;
    w.put(2, 16);                                  // two commands
    w.put(4, 5), w.put(0, 3), w.put(0, 3), w.put(1, 3), w.put(0, 2), w.put(1, 3);  // code lengths: 2 and 3 of 1 bit
    w.put(257, 9);                                 // 257 literal/length code lengths:
    w.put(0, 1), w.put(97 - 20, 9);                // 97 zeros,
    w.put(1, 1);                                   // 'a' of 1 bit,
    w.put(0, 1), w.put(158 - 20, 9);               // 158 zeros,
    w.put(1, 1);                                   // 256 (a copy of 3) of 1 bit
    w.put(3, 4), w.put(1, 3), w.put(0, 3), w.put(1, 3);  // positions: 0 and 2 of 1 bit
    w.put(1, 1), w.put(1, 1), w.put(0, 1);         // the copy, from position 2 (3 bytes back)
    w.put(0, 1);                                   // 'a'
    TempDir dir;
    write_file(dir / "spaces.lzh", lh5_archive(w.bytes(), "   a"));
    Entry e = check_alone(dir / "spaces.lzh");
    EXPECT_EQ(e.r.check, DATA_OK) << e.r.detail;
    EXPECT_EQ(e.bytes, "   a");
    if (!have_peers()) GTEST_SKIP() << "lhasa or 7zz is not installed";
    EXPECT_EQ(lhasa_verdict(dir / "spaces.lzh"), SOUND);
    EXPECT_EQ(lhasa_prints(dir / "spaces.lzh"), "   a");
    EXPECT_EQ(sevenzip_verdict(dir / "spaces.lzh"), DAMAGED) << "7-Zip now reads the initial spaces";
}

// A literal-only block whose literal table is the single-symbol form (no bits
// per literal), as an encoder of the public ar002 design writes it for a run
// of one byte. bsdtar calls it bad data.
TEST(DecodePeerFaults, BsdtarRejectsASingleSymbolLiteralTable) {
    BitWriter w;
    w.put(5, 16);              // five commands
    w.put(0, 5), w.put(0, 5);  // code-length table: single symbol 0, never used
    w.put(0, 9), w.put('x', 9);  // literal table: single symbol 'x'
    w.put(0, 4), w.put(0, 4);  // position table: single symbol 0 (no copies)
    TempDir dir;
    write_file(dir / "single.lzh", lh5_archive(w.bytes(), "xxxxx"));
    Entry e = check_alone(dir / "single.lzh");
    EXPECT_EQ(e.r.check, DATA_OK) << e.r.detail;
    EXPECT_EQ(e.bytes, "xxxxx");
    if (!have_peers() || !have("bsdtar")) GTEST_SKIP() << "lhasa, 7zz or bsdtar is not installed";
    EXPECT_EQ(lhasa_verdict(dir / "single.lzh"), SOUND);
    EXPECT_EQ(lhasa_prints(dir / "single.lzh"), "xxxxx");
    EXPECT_EQ(sevenzip_verdict(dir / "single.lzh"), SOUND);
    EXPECT_EQ(bsdtar_verdict(dir / "single.lzh"), DAMAGED) << "bsdtar now takes the single-symbol table";
}

// LHARK wrote its own format under the name -lh7- (told by a level-1 header
// of OS id ' '); lhasa decodes it as plain -lh7- and finds a CRC error.
TEST(DecodePeerFaults, LhasaMisreadsLharksFormat) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    int checked = 0;
    for (const char *name : {"lhark04d/lh7.lzh", "lhark04d/lh7_long.lzh"}) {
        std::string path = corpus + "/" + name;
        for (const Entry &e : walk(path, [](const Entry &) { return true; }).entries) {
            if (e.method != METHOD_LHARK) continue;
            EXPECT_EQ(e.r.check, DATA_OK) << e.where() << ": " << e.r.detail;
            EXPECT_EQ(static_cast<int64_t>(e.bytes.size()), e.org_size) << e.where();
            ++checked;
        }
        if (have("lhasa")) {
            EXPECT_EQ(lhasa_verdict(path), DAMAGED) << path << ": lhasa now reads LHARK's format";
        }
    }
    EXPECT_EQ(checked, 2);
}

// morphos_lha_2717/h2_huge.lzh holds 4.7 GB of zeros, its sizes in the
// 64-bit extended header. lhasa and 7-Zip take the 32-bit fields instead
// (423,624,704 bytes): lhasa stops there, and the CRC of zeros being 0 for any
// length, calls it sound; 7-Zip calls the rest of the data an error. The
// program decodes all of it.
void all_zeros(void *context, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) *static_cast<bool *>(context) = false;
}

TEST(DecodePeerFaults, PeersReadTheThirtyTwoBitSizesOfAHugeEntry) {
#if TAMOZ_SANITIZED
    GTEST_SKIP() << "4.7 GB is decoded in the plain build";
#endif
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    std::string path = corpus + "/morphos_lha_2717/h2_huge.lzh";
    TempDir dir;
    write_file(dir / "huge.lzh", read_file(path));
    FileHandle fh = fs_open((dir / "huge.lzh").c_str(), false);
    ASSERT_GE(fh, 0);
    int64_t start = find_archive_start(context, fh, true);
    ASSERT_GE(start, 0);
    fs_seek(fh, start, FS_SET);
    ArchiveOptions options;
    options.any_system = true;
    ReaderMessages quiet;
    ASSERT_EQ(read_header(context, fh, options, quiet), 0);
    EXPECT_EQ(context.header.org_size, 4718592000);
    bool zeros = true;
    DataSink sink = {all_zeros, &zeros};
    DataResult r = check_entry(fh, context.header, decoder(), &sink);
    fs_close(fh);
    EXPECT_EQ(r.check, DATA_OK) << r.detail;
    EXPECT_EQ(r.produced, 4718592000u);
    EXPECT_TRUE(zeros);
    if (!have_peers()) GTEST_SKIP() << "lhasa or 7zz is not installed";
    EXPECT_NE(output_of("lhasa v '" + path + "'").find(" 423624704 "), std::string::npos);
    EXPECT_EQ(lhasa_verdict(path), SOUND);
    EXPECT_EQ(sevenzip_verdict(path), DAMAGED);
}

// 7-Zip reads the data of a level-2 entry of OS-9's LHA (OS id '9') from
// one byte before the end of its header. lhasa reads it as the program does.
TEST(DecodePeerFaults, SevenZipMisreadsOs9LevelTwoHeaders) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    if (!have_peers()) GTEST_SKIP() << "lhasa or 7zz is not installed";
    TempDir dir;
    int checked = 0;
    for (const char *name : {"lha_os9_211c/h2_lh0.lzh", "lha_os9_211c/h2_subdir.lzh"}) {
        for (const Entry &e : walk(corpus + "/" + name, [](const Entry &) { return true; }).entries) {
            if (e.method != METHOD_STORED) continue;
            ASSERT_TRUE(os9_level2(e)) << e.where();
            EXPECT_EQ(e.r.check, DATA_OK) << e.where() << ": " << e.r.detail;
            write_file(dir / "one.lzh", alone(e));
            EXPECT_EQ(lhasa_verdict(dir / "one.lzh"), SOUND) << e.where();
            EXPECT_EQ(lhasa_prints(dir / "one.lzh"), e.bytes) << e.where();
            EXPECT_EQ(sevenzip_verdict(dir / "one.lzh"), DAMAGED) << e.where() << ": 7-Zip now reads OS-9's header";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2);
}

// ---- sizes that do not fit the stream ----

// Bytes from memory, a few at a time, ending in a read error where asked.
struct Bytes {
    std::string data;
    size_t at = 0;
    bool error_at_end = false;
    static long read(void *context, uint8_t *to, long count) {
        Bytes &b = *static_cast<Bytes *>(context);
        if (b.at == b.data.size()) return b.error_at_end ? -1 : 0;
        size_t n = std::min<size_t>({static_cast<size_t>(count), b.data.size() - b.at, 1000});
        memcpy(to, b.data.data() + b.at, n);
        b.at += n;
        return static_cast<long>(n);
    }
};

DataResult decode(Method m, const std::string &stream, uint64_t original_size, uint16_t crc, std::string *out,
                  bool error_at_end = false) {
    Bytes b;
    b.data = stream;
    b.error_at_end = error_at_end;
    DataSource in = {Bytes::read, &b};
    out->clear();
    DataSink sink = {keep, out};
    return check_data(decoder(), m, in, original_size, crc, &sink);
}

// A real -lh1- entry (copies from the initial spaces among its symbols)
// given a compressed or an original size that is not its own.
TEST(DecodeSizes, Lh1) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    Walk w = walk(corpus + "/lharc113/lh1.lzh", [](const Entry &) { return true; });
    ASSERT_EQ(w.entries.size(), 1u);
    const Entry &e = w.entries[0];
    ASSERT_EQ(e.r.check, DATA_OK);
    std::string stream = read_file(e.archive).substr(static_cast<size_t>(e.datap), static_cast<size_t>(e.arc_size));
    uint64_t size = static_cast<uint64_t>(e.org_size);
    std::string out;
    // Bytes left over behind the last symbol are no fault.
    EXPECT_EQ(decode(METHOD_LH1, stream + std::string(100, '\xA5'), size, e.crc, &out).check, DATA_OK);
    EXPECT_TRUE(out == e.bytes);
    // A smaller original size: the decoder stops on it, inside a copy or at a literal.
    int inside_copy = 0, at_literal = 0;
    for (uint64_t less = 1; less <= 60; ++less) {
        DataResult r = decode(METHOD_LH1, stream, size - less, e.crc, &out);
        EXPECT_TRUE(e.bytes.compare(0, out.size(), out) == 0) << less;
        if (r.check == DATA_MALFORMED) {
            EXPECT_STREQ(r.detail, "match runs past the original size");
            EXPECT_LT(r.produced, size - less);
            ++inside_copy;
        } else {
            EXPECT_EQ(r.check, DATA_CRC) << less << ": " << r.detail;
            EXPECT_EQ(r.produced, size - less);
            ++at_literal;
        }
    }
    EXPECT_GT(inside_copy, 0);
    EXPECT_GT(at_literal, 0);
    // A larger one: the bits run out (or the padding of the last byte makes a symbol or two).
    DataResult more = decode(METHOD_LH1, stream, size + 1000, e.crc, &out);
    EXPECT_EQ(more.check, DATA_SHORT);
    EXPECT_STREQ(more.detail, "compressed data ends early");
    EXPECT_TRUE(out.compare(0, e.bytes.size(), e.bytes) == 0);
    // The stream cut short, and a read error where it ends.
    for (bool error : {false, true}) {
        DataResult cut = decode(METHOD_LH1, stream.substr(0, stream.size() / 3), size, e.crc, &out, error);
        EXPECT_EQ(cut.check, DATA_SHORT);
        EXPECT_STREQ(cut.detail, error ? unreadable_text : "compressed data ends early");
        EXPECT_EQ(cut.unreadable, error);
        EXPECT_TRUE(e.bytes.compare(0, out.size(), out) == 0);
        EXPECT_EQ(cut.produced, out.size());
    }
    // An original size of 0 reads nothing.
    EXPECT_EQ(decode(METHOD_LH1, "", 0, 0, &out).check, DATA_OK);
}

// The adaptive trees of -lh1- and -lh2-: the walk through the table and the
// count along the walk's path against the plain walk, a bit a step, and the
// plain count, which looks up every parent: on every -lh1- entry at hand and
// -lh2- streams of the tests' encoder, cut and given other sizes, and on
// bytes of any kind (every bit decodes to some symbol: the trees grow, trade
// places and are rebuilt as they please).
TEST(DecodeSizes, AdaptiveTreesTheTableWalkGivesWhatThePlainWalkGives) {
    static Decoder *plain = [] {
        Decoder *d = decoder_new();
        decoder_set_plain(*d, true);
        return d;
    }();
    auto compare = [](Method method, const std::string &stream, uint64_t size, uint16_t crc, const std::string &what) {
        std::string fast_out, plain_out;
        DataResult fast = decode(method, stream, size, crc, &fast_out);
        Bytes b;
        b.data = stream;
        DataSource in = {Bytes::read, &b};
        DataSink sink = {keep, &plain_out};
        DataResult slow = check_data(*plain, method, in, size, crc, &sink);
        expect_same_result(fast, slow, what);
        EXPECT_TRUE(fast_out == plain_out) << what << ": the bytes differ";
    };
    auto variants = [&](Method method, const std::string &stream, uint64_t size, uint16_t crc, const std::string &what) {
        compare(method, stream, size, crc, what);
        compare(method, stream, size - 1, crc, what + ", one byte less");
        compare(method, stream, size + 5000, crc, what + ", more than it makes");
        compare(method, stream.substr(0, stream.size() / 2), size, crc, what + ", cut");
    };
    int entries = 0;
    std::string corpus = lhasa_corpus();
    if (!corpus.empty()) {
        for (const char *name : {"lharc113/lh1.lzh", "lharc113/long.lzh", "maclha_224/l0_lh1.lzh", "lengths/lh1-64k.lzh",
                                 "lengths/lh1-1m.lzh", "lha_amiga_122/lh1.lzh", "lha_os2_208/lh1.lzh", "unlha32/lh2.lzh"}) {
            for (const Entry &e : walk(corpus + "/" + name, [](const Entry &) { return true; }).entries) {
                if (e.method != METHOD_LH1 && e.method != METHOD_LH2) continue;
                ++entries;
                std::string stream = read_file(e.archive).substr(static_cast<size_t>(e.datap), static_cast<size_t>(e.arc_size));
                variants(e.method, stream, static_cast<uint64_t>(e.org_size), e.crc, e.where());
            }
        }
        EXPECT_GE(entries, 8);
    }
    std::vector<std::pair<std::string, std::string>> files = sample_files();
    for (const auto &f : files) {
        std::string data = f.second.substr(0, 50000);
        variants(METHOD_LH2, lh2::encode(data), data.size(), fixture::crc16(data), "-lh2- of " + f.first);
    }
    srand(41);
    for (int i = 0; i < 60; ++i) {
        std::string junk(1000 + static_cast<size_t>(rand()) % 60000, '\0');
        for (char &c : junk) c = static_cast<char>(rand() % (i % 3 ? 256 : 3));  // and bytes of few bits set
        compare(i % 2 ? METHOD_LH2 : METHOD_LH1, junk, 1u << 20, 0, "junk " + std::to_string(i));
    }
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project: bytes of any kind alone";
}

// No installed program decodes -lh2- or -lh3- (lhasa, 7-Zip and libarchive
// know neither; the jlha library's -lh2- is another format): the known
// content is the measure. UNLHA32's samples both hold the MIT licence beside them.
TEST(DecodeKnownContent, UnlhaSamplesAreTheLicence) {
    std::string corpus = lhasa_corpus();
    if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside the project";
    std::string licence = read_file(corpus + "/unlha32/LICENSE.MIT");
    ASSERT_EQ(licence.size(), 2853u);
    for (const char *name : {"unlha32/lh2.lzh", "unlha32/lh3.lzh"}) {
        Walk w = walk(corpus + "/" + name, [](const Entry &) { return true; });
        ASSERT_EQ(w.entries.size(), 1u) << name;
        const Entry &e = w.entries[0];
        EXPECT_EQ(e.r.check, DATA_OK) << name << ": " << e.r.detail;
        EXPECT_TRUE(e.bytes == licence) << name;
        EXPECT_EQ(e.r.used, static_cast<uint64_t>(e.arc_size)) << name;  // zero padding, no byte to spare
        EXPECT_EQ(e.r.commands_left, 0u) << name;
    }
}

// -lh2- streams of the test's own encoder, whose trees are kept apart from
// the decoder's (tests/lh2_encoder.h): a single position symbol, copies into
// the initial spaces, the longest copies, rebuilds of both trees.
TEST(DecodeSizes, Lh2) {
    std::vector<std::pair<std::string, std::string>> files = sample_files();
    std::map<std::string, std::string> sample(files.begin(), files.end());
    std::string runs;
    for (int i = 0; i < 40; ++i) runs += std::string(static_cast<size_t>(1 + i * 37 % 300), static_cast<char>('a' + i % 3)) + "x";
    runs += std::string(400, 'z');
    struct {
        const char *what;
        std::string data;
        long c_rebuilds, p_rebuilds, into_spaces;  // at least
        size_t longest;                             // at least
    } cases[] = {
        {"13 bytes", "Hello, world!", 0, 0, 0, 0},
        {"copies from the initial spaces", "      indented      text  ", 0, 0, 1, 3},
        {"runs of up to 300 bytes", runs, 0, 0, 0, 287},
        {"70,000 skewed bytes", sample["skewed.bin"].substr(0, 70000), 2, 0, 0, 3},
        {"600,000 bytes of text", sample["text.txt"].substr(0, 600000), 2, 2, 0, 32},
        {"one byte", "x", 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        lh2::Stats stats;
        std::string stream = lh2::encode(c.data, {}, &stats);
        EXPECT_GE(stats.c_rebuilds, c.c_rebuilds) << c.what;
        EXPECT_GE(stats.p_rebuilds, c.p_rebuilds) << c.what;
        EXPECT_GE(stats.into_spaces, c.into_spaces) << c.what;
        EXPECT_GE(stats.longest, c.longest) << c.what;
        uint16_t crc = fixture::crc16(c.data);
        std::string out;
        DataResult r = decode(METHOD_LH2, stream, c.data.size(), crc, &out);
        EXPECT_EQ(r.check, DATA_OK) << c.what << ": " << r.detail;
        EXPECT_TRUE(out == c.data) << c.what;
        EXPECT_EQ(r.used, stream.size()) << c.what;
        EXPECT_EQ(decode(METHOD_LH2, stream + "\xff\xff", c.data.size(), crc, &out).used, stream.size()) << c.what;
        DataResult cut = decode(METHOD_LH2, stream.substr(0, stream.size() - 1), c.data.size(), crc, &out);
        EXPECT_EQ(cut.check, DATA_SHORT) << c.what;
        EXPECT_TRUE(c.data.compare(0, out.size(), out) == 0) << c.what;
    }
    std::string out;
    EXPECT_EQ(decode(METHOD_LH2, "", 0, 0, &out).check, DATA_OK);
    EXPECT_EQ(decode(METHOD_LH2, "", 5, 0, &out).check, DATA_SHORT);
    // A copy past the original size: "abc" and a copy of 3 bytes, 2 given.
    std::string copy = lh2::encode("abcabc");
    DataResult past = decode(METHOD_LH2, copy, 5, 0, &out);
    EXPECT_EQ(past.check, DATA_MALFORMED);
    EXPECT_STREQ(past.detail, "match runs past the original size");
    EXPECT_EQ(out, "abc");
}

// Where the data of a real -lh3- entry really ends, and what sizes that are
// not its own make of it: UNLHA32's sample (one block, its position code
// sent) and the jlha library's streams (many blocks, the fixed position code,
// codes of one symbol). Every one ends with its last block's count used up
// and no byte to spare.
TEST(DecodeSizes, Lh3) {
    std::vector<std::string> paths = {std::string(TAMOZ_SOURCE_DIR) + "/tests/data/jlha-lh3.lzh"};
    std::string corpus = lhasa_corpus();
    if (!corpus.empty()) paths.push_back(corpus + "/unlha32/lh3.lzh");
    int entries = 0;
    for (const std::string &path : paths) {
        for (const Entry &e : walk(path, [](const Entry &) { return true; }).entries) {
            ASSERT_EQ(e.method, METHOD_LH3) << e.where();
            ASSERT_EQ(e.r.check, DATA_OK) << e.where() << ": " << e.r.detail;
            EXPECT_EQ(e.r.used, static_cast<uint64_t>(e.arc_size)) << e.where();
            EXPECT_EQ(e.r.commands_left, 0u) << e.where();
            std::string stream = read_file(e.archive).substr(static_cast<size_t>(e.datap), static_cast<size_t>(e.arc_size));
            uint64_t size = static_cast<uint64_t>(e.org_size);
            std::string out;
            // Bytes to spare behind the stream are no fault, and not used.
            DataResult spare = decode(METHOD_LH3, stream + std::string(50, '\xA5'), size, e.crc, &out);
            EXPECT_EQ(spare.check, DATA_OK) << e.where();
            EXPECT_EQ(spare.used, static_cast<uint64_t>(e.arc_size)) << e.where();
            EXPECT_TRUE(out == e.bytes) << e.where();
            // Its last byte holds bits the stream takes: without it the data ends early.
            DataResult cut = decode(METHOD_LH3, stream.substr(0, stream.size() - 1), size, e.crc, &out);
            EXPECT_EQ(cut.check, DATA_SHORT) << e.where();
            EXPECT_STREQ(cut.detail, "compressed data ends early");
            EXPECT_TRUE(e.bytes.compare(0, out.size(), out) == 0) << e.where();
            DataResult unreadable = decode(METHOD_LH3, stream.substr(0, stream.size() / 2), size, e.crc, &out, true);
            EXPECT_EQ(unreadable.check, DATA_SHORT) << e.where();
            EXPECT_STREQ(unreadable.detail, unreadable_text) << e.where();
            // A smaller original size stops the decoder inside a copy (malformed)
            // or at a literal, with commands of the block left.
            if (size > 100) {
                DataResult less = decode(METHOD_LH3, stream, size - 1, e.crc, &out);
                EXPECT_TRUE(less.check == DATA_CRC || less.check == DATA_MALFORMED) << e.where() << ": " << less.detail;
                if (less.check == DATA_CRC) {
                    EXPECT_GT(less.commands_left, 0u) << e.where();
                }
                DataResult more = decode(METHOD_LH3, stream, size + 1000, e.crc, &out);
                EXPECT_EQ(more.check, DATA_SHORT) << e.where();
                EXPECT_TRUE(out.compare(0, e.bytes.size(), e.bytes) == 0) << e.where();
            }
            ++entries;
        }
    }
    EXPECT_GE(entries, 6);
    std::string out;
    EXPECT_EQ(decode(METHOD_LH3, "", 0, 0, &out).check, DATA_OK);
}

// Streams that no encoder writes: each fault is told as such, and the data
// running out first is told as that, whatever the zero bits behind it look like.
TEST(DecodeFaults, Lh3) {
    // One block of n commands; codes given as (symbol, length) lists.
    auto block = [](BitWriter &w, unsigned n, std::vector<std::pair<unsigned, unsigned>> codes) {
        w.put(n, 16);
        unsigned k = 0;
        for (unsigned s = 0; s < 286; ++s) {
            if (k < codes.size() && codes[k].first == s) {
                w.put(1, 1), w.put(codes[k].second - 1, 4);
                ++k;
            } else {
                w.put(0, 1);
            }
        }
    };
    BitWriter zero_count, incomplete, oversubscribed, none, single_high, past_end, positions;
    zero_count.put(0, 16);
    block(incomplete, 1, {{'a', 1}});
    block(oversubscribed, 1, {{'a', 1}, {'b', 1}, {'c', 2}});
    block(none, 1, {});
    single_high.put(1, 16);
    for (int i = 0; i < 3; ++i) single_high.put(1, 1), single_high.put(0, 4);
    single_high.put(300, 9);
    block(past_end, 1, {{'a', 1}, {260, 1}});  // a copy of 7 when 3 bytes are to be made
    past_end.put(0, 1);                         // the fixed position code
    past_end.put(1, 1), past_end.put(0, 2), past_end.put(0, 6);  // the copy, distance 1
    block(positions, 1, {{'a', 1}, {'b', 1}});
    positions.put(1, 1);
    for (int i = 0; i < 128; ++i) positions.put(i < 3 ? 2 : 0, 4);  // three codes of 2 bits: incomplete
    struct {
        const char *what;
        std::string stream;
        uint64_t size;
        const char *detail;
    } cases[] = {
        {"a block of 0 commands", zero_count.bytes() + std::string(40, '\0'), 3, "a block of 0 commands"},
        {"an incomplete code", incomplete.bytes() + std::string(40, '\0'), 3, "code table is incomplete"},
        {"an oversubscribed code", oversubscribed.bytes() + std::string(40, '\0'), 3, "code table is oversubscribed"},
        {"a code without a symbol", none.bytes() + std::string(40, '\0'), 3, "code table has no used symbol"},
        {"a single symbol beyond 285", single_high.bytes() + std::string(40, '\0'), 3, "code table's single symbol is 300 of 286"},
        {"a copy past the original size", past_end.bytes(), 3, "match runs past the original size"},
        {"an incomplete position code", positions.bytes() + std::string(40, '\0'), 3, "position table is incomplete"},
        {"the data ending in the code", incomplete.bytes().substr(0, 10), 3, "compressed data ends early"},
        {"nothing at all", "", 3, "compressed data ends early"},
    };
    for (auto &c : cases) {
        std::string out;
        DataResult r = decode(METHOD_LH3, c.stream, c.size, 0, &out);
        EXPECT_EQ(r.check, std::string(c.detail).find("ends early") != std::string::npos ? DATA_SHORT : DATA_MALFORMED) << c.what;
        EXPECT_STREQ(r.detail, c.detail) << c.what;
    }
}

TEST(DecodeSizes, Stored) {
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    uint16_t crc = crc16_plain(0, reinterpret_cast<const uint8_t *>(data.data()), data.size());
    std::string out;
    DataResult r = decode(METHOD_STORED, data, data.size(), crc, &out);
    EXPECT_EQ(r.check, DATA_OK);
    EXPECT_TRUE(out == data);
    r = decode(METHOD_STORED, data + "12345", data.size(), crc, &out);
    EXPECT_EQ(r.check, DATA_LONG);
    EXPECT_STREQ(r.detail, "5 bytes more than the original size");
    EXPECT_TRUE(out == data);
    r = decode(METHOD_STORED, data.substr(0, 150000), data.size(), crc, &out);
    EXPECT_EQ(r.check, DATA_SHORT);
    EXPECT_STREQ(r.detail, "stored data shorter than the original size");
    EXPECT_FALSE(r.unreadable);
    EXPECT_EQ(r.produced, 150000u);
    r = decode(METHOD_STORED, data.substr(0, 150000), data.size(), crc, &out, true);
    EXPECT_EQ(r.check, DATA_SHORT);
    EXPECT_STREQ(r.detail, unreadable_text);
    EXPECT_TRUE(r.unreadable);
    r = decode(METHOD_STORED, data, data.size(), static_cast<uint16_t>(crc ^ 1), &out);
    EXPECT_EQ(r.check, DATA_CRC);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(decode(METHOD_STORED, "", 0, 0, &out).check, DATA_OK);
}

// ---- methods not decoded ----

// A method id that the reader takes but no decoder knows is not checked.
TEST(DecodeNotChecked, MethodsNotDecoded) {
    TempDir dir;
    for (const char *method : {"-lh9-", "-lz9-", "-pm9-"}) {
        fixture::Entry odd;
        odd.method = method;
        write_file(dir / "odd.lzh", fixture::level0(odd) + fixture::end_marker());
        Entry e = check_alone(dir / "odd.lzh");
        EXPECT_EQ(e.r.check, DATA_NOT_CHECKED) << method;
        EXPECT_EQ(e.r.produced, 0u) << method;
    }
}

}  // namespace
