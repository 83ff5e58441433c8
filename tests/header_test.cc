// The header reader, on fixture files of every level.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "archive/archive.h"
#include "archive/crc16.h"
#include "support.h"

namespace {

using fixture::Entry;
using fixture::le16;

ArchiveOptions defaults;

// The reader's working memory, as a thread of the program has it.
ArchiveContext context;

// Opens bytes in memory as a file positioned at `at` and reads headers from it.
class Reader {
  public:
    explicit Reader(const std::string &bytes, int64_t at = 0) : bytes_(bytes) {
        fh_ = fs_open_memory(bytes_.data(), static_cast<int64_t>(bytes_.size()));
        EXPECT_GE(fh_, 0);
        fs_seek(fh_, at, FS_SET);
        memset(context.io_buffer, 0, sizeof context.io_buffer);  // each case starts from the same left-over bytes
    }
    ~Reader() { fs_close(fh_); }
    int read(const ArchiveOptions &options = defaults) {
        ReaderMessages messages;
        int status = read_header(context, fh_, options, messages);
        printed = messages.printed;
        return status;
    }
    int64_t position() { return fs_seek(fh_, 0, FS_CUR); }
    std::string printed;

  private:
    const std::string bytes_;
    FileHandle fh_ = -1;
};

const HeaderInfo &h = context.header;

std::string name() { return h.name ? std::string(h.name) : "(absent)"; }

TEST(Header, EndMarker) {
    Reader r(std::string("\0junk", 5), 0);
    EXPECT_EQ(r.read(), 1);
    EXPECT_EQ(r.position(), 1);
    EXPECT_EQ(h.startp, 0);
    EXPECT_EQ(h.datap, 0);
    EXPECT_EQ(h.name, nullptr);
}

TEST(Header, LevelTwoTotalSizeMultipleOf256IsTakenForTheEndMarker) {
    Entry e;
    std::string bytes = fixture::level2(e, {"\x01" + e.name, std::string(1, '\x7f') + std::string(256 - 26 - 11 - 3, 'x')});
    ASSERT_EQ(get_le16(reinterpret_cast<const uint8_t *>(bytes.data())), 256);
    Reader r(bytes);
    EXPECT_EQ(r.read(), 1);
}

TEST(Header, MethodIdsAndAttribute) {
    struct {
        const char *method;
        uint8_t attribute;
        int status;
    } cases[] = {
        {"-lh0-", 0x20, 0}, {"-lh5-", 0x20, 0}, {"-lh7-", 0x20, 0}, {"-lhd-", 0x20, 0}, {"-lh\xff-", 0x20, 0},
        {"-lzs-", 0x20, -3}, {"-lz5-", 0x20, -3}, {"-LH5-", 0x20, -3}, {"-lh5-", 0x21, -4}, {"-lh5-", 0x10, -4},
        {"-lz5-", 0x10, -3},
    };
    for (auto &c : cases) {
        for (int level = 0; level <= 2; ++level) {
            Entry e;
            e.method = c.method;
            e.attribute = c.attribute;
            Reader r(level == 0 ? fixture::level0(e) : level == 1 ? fixture::level1(e) : fixture::level2(e));
            EXPECT_EQ(r.read(), c.status) << c.method << " level " << level;
            if (c.status == 0) EXPECT_EQ(h.method_char, c.method[3]);
            else EXPECT_EQ(h.method_char, 0);
        }
    }
}

// With /X the reader takes LArc's and PMarc's headers too, and any
// attribute byte; an archive that begins its file is read whatever its
// attribute bytes, but its method ids are LHa's alone without /X.
TEST(Header, OtherArchiversAndAttributes) {
    ArchiveOptions x, plain;
    x.any_system = true;
    plain.any_attribute = true;
    struct {
        const char *method;
        uint8_t attribute;
        int with_x, plain;  // the status with /X, and in an archive that begins its file
    } cases[] = {
        {"-lh5-", 0x10, 0, 0},  {"-lh5-", 0x00, 0, 0},  {"-lzs-", 0x20, 0, -3}, {"-lz4-", 0x00, 0, -3},
        {"-lz5-", 0x20, 0, -3}, {"-pm0-", 0x20, 0, -3}, {"-pm2-", 0x20, 0, -3}, {"-pms-", 0x20, -3, -3},
        {"-LZ5-", 0x20, -3, -3}, {"-pz1-", 0x20, -3, -3},
    };
    for (auto &c : cases) {
        for (int level = 0; level <= 2; ++level) {
            Entry e;
            e.method = c.method;
            e.attribute = c.attribute;
            std::string bytes = level == 0 ? fixture::level0(e) : level == 1 ? fixture::level1(e) : fixture::level2(e);
            Reader r(bytes), s(bytes);
            EXPECT_EQ(r.read(x), c.with_x) << c.method << " level " << level;
            EXPECT_EQ(s.read(plain), c.plain) << c.method << " level " << level;
        }
    }
}

TEST(Header, UnsupportedLevel) {
    for (int level : {3, 6, 255}) {
        std::string bytes = fixture::level0(Entry());
        bytes[20] = static_cast<char>(level);
        Reader r(bytes);
        EXPECT_EQ(r.read(), -128);
        EXPECT_EQ(r.printed, "header level " + std::to_string(level) + " is no support");
        EXPECT_EQ(h.level, 0);
        EXPECT_EQ(h.org_size, 0);
    }
}

TEST(Header, LevelZero) {
    Entry e;
    e.name = "DIR\\README.DOC";
    e.data = std::string(100, 'd');
    e.original_size = 300;
    e.stamp = 0xFFFF0000u;  // taken as stored, whatever its bits hold
    Reader r(std::string(10, 'p') + fixture::level0(e) + fixture::end_marker(), 10);
    EXPECT_EQ(r.read(), 0);
    int n = static_cast<int>(e.name.size());
    EXPECT_EQ(h.startp, 10);
    EXPECT_EQ(h.datap, 10 + 24 + n);
    EXPECT_EQ(h.nextp, 10 + 24 + n + 100);
    EXPECT_EQ(h.arc_size, 100);
    EXPECT_EQ(h.org_size, 300);
    EXPECT_EQ(h.os_id, '?');
    EXPECT_EQ(h.level, 0);
    EXPECT_EQ(h.crc, fixture::crc16(e.data));
    EXPECT_EQ(h.stamp, 0xFFFF0000u);
    EXPECT_EQ(h.name_len, n);
    EXPECT_EQ(name(), e.name);
    EXPECT_STREQ(h.ext, "DOC");
    EXPECT_EQ(r.position(), h.nextp);
    EXPECT_EQ(r.read(), 1);
}

TEST(Header, LevelOneSkipsExtendedHeaders) {
    Entry e;
    e.os_id = 'U';
    e.data = std::string(50, 'd');
    // sizes 7 and 5; a file-name extended header does not change the name
    Reader r(fixture::level1(e, {std::string("\x01NAME", 5), std::string("\x40zz", 3)}) + fixture::end_marker());
    EXPECT_EQ(r.read(), 0);
    int base = 25 + static_cast<int>(e.name.size()) + 2;
    EXPECT_EQ(h.datap, base + 12);
    EXPECT_EQ(h.nextp, base + 50 + 12);
    EXPECT_EQ(h.arc_size, 50);
    EXPECT_EQ(h.os_id, 'U');
    EXPECT_EQ(h.level, 1);
    EXPECT_EQ(name(), e.name);
    EXPECT_EQ(r.read(), 1);
}

// The extended headers of a level-1 header that begins near the end of the
// reader's first 4 KiB run into the next; the entry's fields are still its own.
TEST(Header, LevelOneExtendedHeadersRunningIntoTheNextBlock) {
    Entry first, second, third;
    first.name = "A.TXT";
    first.data = std::string(4096 - 40 - 29, 'x');  // the second header begins 40 bytes before 4096
    second.name = "B.EXE";
    second.crc = 0xBEEF;
    second.os_id = 'U';
    second.stamp = fixture::dos(2001, 2, 3, 4, 5, 6);
    second.data = "payload";
    third.data = std::string(8000, '\0');  // so that the next block fills where the second header was
    std::string a = fixture::level0(first), b = fixture::level1(second, {"\x3f" + std::string(200, 'c')});
    Reader r(a + b + fixture::level0(third) + fixture::end_marker());
    ASSERT_EQ(r.read(), 0);
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(h.startp, 4056);
    EXPECT_EQ(h.nextp, static_cast<int64_t>(a.size() + b.size()));
    EXPECT_EQ(h.arc_size, 7);
    EXPECT_EQ(name(), "B.EXE");
    EXPECT_STREQ(h.ext, "EXE");
    EXPECT_EQ(h.crc, 0xBEEF);
    EXPECT_EQ(h.os_id, 'U');
    EXPECT_EQ(h.stamp, second.stamp);
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(r.read(), 1);
}

TEST(Header, LevelTwoNames) {
    Entry e;
    e.data = "abc";
    e.os_id = 'U';
    e.stamp = 1000000000;
    struct {
        std::vector<std::string> extended;
        int status;
        std::string name;
    } cases[] = {
        {{}, 0, "(absent)"},
        {{"\x01readme.txt"}, 0, "readme.txt"},
        {{"\x01" "first.exe", "\x02" "dir\xff", "\x01" "second.mid"}, 0, "second.mid"},
        {{"\x01" + std::string(260, 'n')}, 0, std::string(260, 'n')},                // size 263
        {{"\x01" + std::string(261, 'n'), "\x01" "late.txt"}, 0, "(absent)"},        // size 264 ends the scan
        {{"\x01" "kept.txt", "\x01" + std::string(261, 'n')}, 0, "kept.txt"},
        {{"\x01"}, 0, ""},
    };
    for (auto &c : cases) {
        std::string bytes = fixture::level2(e, c.extended);
        Reader r(bytes + fixture::end_marker());
        EXPECT_EQ(r.read(), c.status) << c.name;
        EXPECT_EQ(name(), c.name);
        EXPECT_EQ(h.name_len, c.name == "(absent)" ? 0 : static_cast<int>(c.name.size()));
        EXPECT_EQ(h.datap, static_cast<int64_t>(bytes.size() - 3));
        EXPECT_EQ(h.nextp, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(r.position(), h.nextp);
        EXPECT_EQ(h.arc_size, 3);
        EXPECT_EQ(h.os_id, 'U');
        EXPECT_EQ(h.stamp, fixture::dos(2001, 9, 9, 10, 46, 40));
    }
}

// Level 3 (LH2 of OS/2, LHa for UNIX): the sizes of the extended headers in
// 4 bytes, the header's total size in 4 bytes at offset 24. Read with /X as
// level 2 is; without /X it is a level the reader does not support.
TEST(Header, LevelThree) {
    ArchiveOptions x;
    x.any_system = true;
    Entry e;
    e.data = "abc";
    e.os_id = '2';
    e.stamp = 1000000000;
    std::string bytes = fixture::level3(e, {"\x01" "readme.txt", "\x7f" + std::string(4, 'a')});
    Reader without(bytes + fixture::end_marker());
    EXPECT_EQ(without.read(), -128);
    EXPECT_EQ(without.printed, "header level 3 is no support");
    Reader r(bytes + fixture::end_marker());
    ASSERT_EQ(r.read(x), 0);
    EXPECT_EQ(h.level, 3);
    EXPECT_EQ(h.datap, static_cast<int64_t>(bytes.size() - 3));
    EXPECT_EQ(h.nextp, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(h.arc_size, 3);
    EXPECT_EQ(name(), "readme.txt");
    EXPECT_STREQ(h.ext, "TXT");
    EXPECT_EQ(h.crc, fixture::crc16(e.data));
    EXPECT_EQ(h.os_id, '2');
    EXPECT_EQ(h.stamp, fixture::dos(2001, 9, 9, 10, 46, 40));
    EXPECT_EQ(r.position(), h.nextp);
    EXPECT_EQ(r.read(x), 1);
    Reader four(bytes.substr(0, 20) + "\x04" + bytes.substr(21));
    EXPECT_EQ(four.read(x), -128);
    EXPECT_EQ(four.printed, "header level 4 is no support");

    // Its own CRC, in a common extended header, first of the chain.
    std::string with_crc = fixture::level3(e, {std::string(3, '\0'), "\x01" "readme.txt"});
    with_crc = fixture::with_own_crc(with_crc, with_crc.size() - 3, 28 + 4 + 1);
    std::string flipped = with_crc;
    flipped[45] = static_cast<char>(flipped[45] ^ 0x20);  // a letter of the name
    std::string total = bytes, beyond = bytes, huge = bytes;
    total.replace(24, 4, fixture::le32(40));  // the name's extended header passes the whole header
    huge.replace(24, 4, fixture::le32(0xFFFFFE7Cu));  // as in a fuzz archive of libarchive's
    // A total below the base header and the first size: the walk would read
    // the same header again and again (an empty entry's next header is itself).
    std::string none = bytes, small = bytes;
    none.replace(24, 8, fixture::le32(0) + fixture::le32(0));  // and no extended header
    none.replace(7, 4, fixture::le32(0));                      // nor data
    small.replace(24, 8, fixture::le32(31) + fixture::le32(0));
    struct {
        const char *what;
        std::string bytes;
        int status;
        const char *printed;
    } cases[] = {
        {"its CRC right", with_crc, 0, ""},
        {"its CRC wrong", flipped, -14, ""},
        {"an extended header past the total", total, -1, "Header broken?"},
        {"a total of 4 GiB", huge, -1, "Header broken?"},
        {"a total of 0", none, -1, "Header broken?"},
        {"a total of 31", small, -1, "Header broken?"},
        {"cut in the base header", bytes.substr(0, 26), -12, ""},
        {"cut inside its extended headers", bytes.substr(0, 30), -12, ""},
        {"cut inside the file name", bytes.substr(0, 36), -13, ""},
        {"a name of 261 bytes", fixture::level3(e, {"\x01" + std::string(261, 'n')}), 0, ""},
    };
    for (auto &c : cases) {
        Reader t(c.bytes);
        EXPECT_EQ(t.read(x), c.status) << c.what;
        EXPECT_EQ(t.printed, c.printed) << c.what;
    }
    EXPECT_EQ(name(), "(absent)");  // the name too long for the reader ends the scan, as at level 2
}

// A level-1 header may carry its own CRC too (a common extended header, as
// LHa, LHMelt, LhA of the Amiga and others write it): of the base header and
// every extended header, which the checksum does not cover.
TEST(Header, LevelOneHeaderCrc) {
    Entry e;
    e.data = "abcdef";
    std::string bytes = fixture::level1(e, {std::string(3, '\0'), "\x01" "LONGNAME.TXT"});
    size_t header = bytes.size() - e.data.size();
    std::string good = fixture::with_own_crc(bytes, header, static_cast<unsigned char>(bytes[0]) + 3);
    std::string renamed = good;
    renamed[header - 3] = 'Q';  // in the file-name extended header
    std::string none = fixture::level1(e, {"\x01" "LONGNAME.TXT"});
    none[none.size() - e.data.size() - 3] = 'Q';
    for (auto &c : {std::make_pair(good, 0), std::make_pair(renamed, -14), std::make_pair(none, 0)}) {
        Reader r(c.first + fixture::end_marker());
        EXPECT_EQ(r.read(), c.second);
        if (c.second == 0) {
            EXPECT_EQ(r.read(), 1);
        }
    }
}

TEST(Header, LevelTwoOddSecondsPackLikeTheSecondBefore) {
    Entry odd, even;
    odd.stamp = 1000000000 + 25;  // 10:47:05 in the default zone
    even.stamp = 1000000000 + 24;
    Reader r(fixture::level2(odd) + fixture::level2(even));
    ASSERT_EQ(r.read(), 0);
    DosStamp first = h.stamp;
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(first, h.stamp);
}

// A level-2 header that carries its own CRC-16 (in the common extended
// header) is checked against it; one that carries none is read as before.
TEST(Header, LevelTwoHeaderCrc) {
    Entry e;
    e.data = std::string("abc\0def", 7);
    std::string good = fixture::level2_with_crc(e, {"\x01" + e.name});
    std::string lowered = good;  // a compressed size 4 short: the walk would land on the 0 in the data
    lowered.replace(7, 4, fixture::le32(3));
    std::string flipped = good;
    flipped[32] = static_cast<char>(flipped[32] ^ 0x20);  // the name's first letter
    std::string none = fixture::level2(e, {"\x01" + e.name});
    std::string wrong_none = none;
    wrong_none.replace(7, 4, fixture::le32(3));
    std::string two = fixture::level2_with_crc(e, {std::string("\0\xff\xff", 3), "\x01" + e.name});  // the first counts
    // UNLHA32 and LHMelt write a byte of information behind the CRC, often as the last extended header.
    std::string info = fixture::level2_with_crc(e, {"\x01" + e.name}, "\x01");
    std::string info_lowered = info;
    info_lowered.replace(7, 4, fixture::le32(3));
    std::string short_common = fixture::level2(e, {std::string("\0\xff", 2), "\x01" + e.name});  // no room for a CRC
    struct {
        const char *what;
        std::string bytes;
        int status;
    } cases[] = {
        {"right", good, 0},
        {"size lowered", lowered, -14},
        {"a byte changed", flipped, -14},
        {"no CRC", none, 0},
        {"no CRC, size lowered", wrong_none, 0},
        {"a second common header", two, 0},
        {"a common header of 3 data bytes", info, 0},
        {"3 data bytes, size lowered", info_lowered, -14},
        {"a common header of 1 data byte", short_common, 0},
    };
    for (auto &c : cases) {
        Reader r(c.bytes + fixture::end_marker());
        EXPECT_EQ(r.read(), c.status) << c.what;
        if (c.status == -14) {
            EXPECT_EQ(h.datap, static_cast<int64_t>(c.bytes.size() - e.data.size())) << c.what;
            EXPECT_EQ(h.os_id, 'M');
            EXPECT_NE(h.name, nullptr);
            EXPECT_STREQ(h.ext, "");
        }
    }
    // A header whose bytes do not all lie in the file is read as without a CRC.
    for (size_t keep : {good.size() - e.data.size() - 1, size_t{30}}) {
        Reader r(good.substr(0, keep));
        EXPECT_EQ(r.read(), -12) << keep;
    }
}

// The last entry of a level-2 archive without an end marker may hold no
// data: the file then ends right behind the zero size that closes the
// extended headers. The file ends inside the chain only when fewer than 2
// bytes of a size, a size that is not 0 without its type, or short name data remain.
TEST(Header, LevelTwoArchiveEndingBehindAnEmptyEntry) {
    Entry a, empty;
    a.data = "hello";
    empty.name = "EMPTY.TXT";
    empty.data = "";
    std::string bytes = fixture::level2(a) + fixture::level2(empty);
    Reader r(bytes);
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(name(), "EMPTY.TXT");
    EXPECT_EQ(r.position(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(r.read(), 2);
    EXPECT_EQ(r.position(), static_cast<int64_t>(bytes.size()));
    std::string one = fixture::level2(empty, {"\x01" + empty.name, "\x40xy"});
    size_t second = 26 + 1 + empty.name.size();  // the size field of the second extended header
    struct {
        size_t keep;
        int status;
    } cut_short[] = {
        {one.size() - 1, -12},    // one byte of the closing size
        {second + 2, -12},        // a size that is not 0, without its type
        {second - 3, -13},        // the name's data cut short
    };
    for (auto &c : cut_short) {
        Reader s(one.substr(0, c.keep));
        EXPECT_EQ(s.read(), c.status) << c.keep;
    }
}

// LhA on MorphOS stores the sizes of entries over 4 GiB in an extended header
// of type 0x42: the compressed, then the original size, 8 bytes each.
TEST(Header, LevelTwoSixtyFourBitSizes) {
    Entry e;
    e.data = "";
    std::string sizes = "\x42" + fixture::le32(5) + fixture::le32(1) + fixture::le32(9) + fixture::le32(2);
    std::string bytes = fixture::level2(e, {"\x01" + e.name, sizes});
    Reader r(bytes);
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(h.arc_size, 0x100000005LL);
    EXPECT_EQ(h.org_size, 0x200000009LL);
    EXPECT_EQ(h.nextp, static_cast<int64_t>(bytes.size()) + 0x100000005LL);
    // The largest sizes put the next header at the largest position; reading there ends the walk.
    std::string huge = "\x42" + std::string(7, '\xff') + "\x7f" + std::string(7, '\xff') + "\x7f";
    Reader far(fixture::level2(e, {"\x01" + e.name, huge}));
    EXPECT_EQ(far.read(), 0);
    EXPECT_EQ(h.nextp, INT64_MAX);
    EXPECT_NE(far.read(), 0);
    // A size that does not fit 63 bits is taken as the largest, never as the small number its low bits make.
    for (uint32_t top : {0x80000000u, 0xFFFFFFFFu}) {
        std::string over = "\x42" + fixture::le32(5) + fixture::le32(top) + fixture::le32(9) + fixture::le32(top);
        Reader beyond(fixture::level2(e, {"\x01" + e.name, over}));
        EXPECT_EQ(beyond.read(), 0);
        EXPECT_EQ(h.arc_size, INT64_MAX);
        EXPECT_EQ(h.org_size, INT64_MAX);
        EXPECT_EQ(h.nextp, INT64_MAX);
    }
}

// An extended header whose own size field would begin behind the whole header.
TEST(Header, HeaderBroken) {
    Entry e;
    e.data = std::string("\0\0data", 6);  // a size field read at datap reads 0
    std::string good = fixture::level2(e, {"\x01" + e.name, "\x40" "ab"});
    for (int extra : {0, 2, 3}) {  // 2: the next size field begins exactly at datap
        std::string bytes = good;
        size_t last = 26 + 1 + e.name.size();  // the size field of the second extended header
        unsigned size = get_le16(reinterpret_cast<const uint8_t *>(bytes.data() + last));
        bytes.replace(last, 2, le16(size + extra));
        Reader r(bytes + fixture::end_marker());
        int status = r.read();
        if (extra < 3) {
            EXPECT_EQ(status, 0) << extra;
            EXPECT_EQ(r.printed, "");
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(r.printed, "Header broken?");
            EXPECT_EQ(h.datap, static_cast<int64_t>(good.size() - e.data.size()));
            EXPECT_EQ(h.nextp, static_cast<int64_t>(good.size()));
            EXPECT_EQ(h.arc_size, static_cast<int64_t>(e.data.size()));
            EXPECT_EQ(h.crc, fixture::crc16(e.data));
            EXPECT_EQ(h.os_id, 'M');
            EXPECT_NE(h.stamp, 0u);
            EXPECT_EQ(name(), e.name);  // the file-name header before it was read
            EXPECT_STREQ(h.ext, "");
        }
    }
}

TEST(Header, Extensions) {
    struct {
        const char *name, *ext;
    } cases[] = {
        {"readme.txt", "TXT"}, {"archive.tar.gz", "GZ"}, {"index.html", "HTM"}, {"Makefile", ""},
        {"ends.", ""}, {"DIR.X\\FILE", "X\\F"}, {"a.\x82\xa0z", "\x82\xa0Z"}, {"x.aBc", "ABC"}, {".profile", "PRO"},
        {"A.JPEG", "JPE"}, {"a.jpg", "JPG"},
    };
    for (auto &c : cases) {
        Entry e;
        e.name = c.name;
        Reader r0(fixture::level0(e));
        EXPECT_EQ(r0.read(), 0);
        EXPECT_STREQ(h.ext, c.ext) << c.name;
        Reader r2(fixture::level2(e));
        EXPECT_EQ(r2.read(), 0);
        EXPECT_STREQ(h.ext, c.ext) << c.name;
    }
}

// A name length larger than the base header: the name runs on over the bytes behind it.
TEST(Header, NameLengthBeyondTheBaseHeader) {
    Entry e;
    e.name = "AB";
    std::string bytes = fixture::level0(e);
    bytes[21] = 40;  // covered by the checksum: correct it
    bytes[1] = static_cast<char>(bytes[1] + 38);
    Reader r(bytes + std::string(60, 'z'));
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(h.name_len, 40);
}

TEST(Header, FieldsAfterAFault) {
    Entry e;
    e.original_size = 777;
    std::string bytes = fixture::level0(e);
    bytes[1] = static_cast<char>(bytes[1] + 1);  // checksum off by one
    Reader r(std::string(5, 'p') + bytes, 5);
    EXPECT_EQ(r.read(), -7);
    EXPECT_EQ(h.startp, 5);
    EXPECT_EQ(h.org_size, 777);
    EXPECT_EQ(h.level, 0);
    EXPECT_EQ(h.method_char, '0');
    EXPECT_EQ(h.datap, 0);
    EXPECT_EQ(h.nextp, 0);
    EXPECT_EQ(h.name, nullptr);
    EXPECT_EQ(h.crc, 0);
}

// Headers whose lengths leave nothing valid to read, and files that end inside a header.
TEST(Header, ChosenStatusesForImpossibleLengthsAndTruncation) {
    Entry e;
    std::string l0 = fixture::level0(e), l1 = fixture::level1(e, {"\x40xyz"}), l2 = fixture::level2(e);
    std::string short_h = l0;
    short_h[0] = 18;
    std::string size1 = l2, size2 = l2;
    size1.replace(24, 2, le16(1));
    size2.replace(24, 2, le16(2));
    struct {
        const char *what;
        std::string bytes;
        int status;
    } cases[] = {
        {"H below 19", short_h, -6},
        {"level-2 extended header of size 1", size1, -1},
        {"level-2 extended header of size 2", size2, -1},
        {"level 0 cut inside the base header", l0.substr(0, 25), -7},
        {"level 1 cut inside its extended headers", l1.substr(0, l1.size() - e.data.size() - 3), -8},
        {"level 2 cut inside its extended headers", l2.substr(0, 25), -12},
        {"level 2 cut inside the file name", l2.substr(0, 30), -13},
    };
    for (auto &c : cases) {
        Reader r(c.bytes);
        EXPECT_EQ(r.read(), c.status) << c.what;
    }
}

// Where not a byte is left, the reader says so (2, the position kept), at
// every level and whatever io_buffer still holds of the header before: a
// level-2 header leaves the zero of its last extended-header size there, a
// level-0 or level-1 header its own bytes, which would pass every test when
// the low byte of its CRC is 0. A header that begins and then runs out of
// file stays a fault.
TEST(Header, CallsAtTheEndOfTheFile) {
    Entry low_ff, low_00, beyond;
    low_ff.crc = 0x12FF;
    low_00.crc = 0x1200;
    beyond.packed_size = 1000;  // its data would run past the end
    struct {
        const char *what;
        std::string bytes;
        int64_t packed;  // the compressed size stored, when it is not the data's
    } cases[] = {
        {"level 0", fixture::level0(low_ff), -1},
        {"level 0, CRC with a zero low byte", fixture::level0(low_00), -1},
        {"level 1, CRC with a zero low byte", fixture::level1(low_00), -1},
        {"level 2", fixture::level2(Entry()), -1},
        {"level 0, next header beyond the end", fixture::level0(beyond), 1000},
        {"level 2, next header beyond the end", fixture::level2(beyond), 1000},
    };
    for (auto &c : cases) {
        Reader r(c.bytes);
        ASSERT_EQ(r.read(), 0) << c.what;
        int64_t at = static_cast<int64_t>(c.bytes.size()) + (c.packed < 0 ? 0 : c.packed - 4);
        EXPECT_EQ(r.position(), at) << c.what;
        EXPECT_EQ(r.read(), 2) << c.what;
        EXPECT_EQ(r.position(), at) << c.what;
        EXPECT_EQ(h.startp, at) << c.what;
        EXPECT_EQ(r.read(), 2) << c.what;  // and again: nothing moves
    }
    std::string next = fixture::level0(Entry());
    for (size_t keep : {size_t{1}, size_t{10}, size_t{21}, next.size() - 6}) {
        Reader r(fixture::level0(low_00) + next.substr(0, keep));
        ASSERT_EQ(r.read(), 0);
        EXPECT_LT(r.read(), 0) << keep;
    }
}

// The LHA of OS-9/68k writes a level-2 total size two bytes short.
TEST(Header, Os9TotalSizeIsTwoShort) {
    Entry e;
    e.os_id = 'K';
    e.data = "0123456789";
    std::string one = fixture::level2(e, {std::string("\x50\x11\x22", 3), "\x01" + e.name});
    one.replace(0, 2, le16(get_le16(reinterpret_cast<const uint8_t *>(one.data())) - 2));
    std::string bytes = one + one + fixture::end_marker();
    Reader r(bytes);
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(h.datap, static_cast<int64_t>(one.size() - e.data.size()));
    EXPECT_EQ(h.nextp, static_cast<int64_t>(one.size()));
    EXPECT_EQ(r.read(), 0);
    EXPECT_EQ(r.read(), 1);
    EXPECT_EQ(r.position(), static_cast<int64_t>(bytes.size()));
}

// Every walk of read_header calls ends within (file size + 1) calls, for
// truncations and single-byte mutations of archives of every level.
TEST(Header, EveryWalkEnds) {
    Entry e;
    e.data = "0123456789abcdef";
    std::string seeds[] = {
        fixture::level0(e) + fixture::level0(e) + fixture::end_marker(),
        fixture::level1(e, {"\x40xyz", "\x01name"}) + fixture::level1(e) + fixture::end_marker(),
        fixture::level2(e, {std::string("\x00\x12\x34", 3), "\x01" + e.name, "\x02" "dir"}) + fixture::level2(e) + fixture::end_marker(),
        fixture::level3(e, {std::string("\x00\x12\x34", 3), "\x01" + e.name}) + fixture::level3(e, {}) + fixture::end_marker(),
    };
    ArchiveOptions x;
    x.any_system = true;
    const unsigned char values[] = {0, 1, 2, 3, 0x20, 0x7f, 0x80, 0xff};
    for (const std::string &seed : seeds) {
        std::vector<std::string> inputs;
        for (size_t cut = 0; cut <= seed.size(); ++cut) inputs.push_back(seed.substr(0, cut));
        for (size_t at = 0; at < seed.size(); ++at)
            for (unsigned char v : values) {
                std::string m = seed;
                m[at] = static_cast<char>(v);
                inputs.push_back(m);
            }
        for (const std::string &input : inputs) {
            FileHandle fh = fs_open_memory(input.data(), static_cast<int64_t>(input.size()));
            ASSERT_GE(fh, 0);
            ReaderMessages messages;
            size_t calls = 0;
            int status = 0;
            while (status == 0 && calls <= input.size() + 1) {
                status = read_header(context, fh, x, messages);
                ++calls;
            }
            fs_close(fh);
            ASSERT_LE(calls, input.size() + 1) << "a walk did not end";
        }
    }
}

}  // namespace
