// Method ids: the five bytes at a header's offset 2 ("-lh5-") that name how
// its entry's data is stored, and so tell where a header of the LHa family
// may begin.
#pragma once

#include <cstdint>

/// How an entry's data is stored.
enum Method {
    METHOD_DIRECTORY,  // -lhd-: no data
    METHOD_STORED,     // -lh0-: the bytes as they are
    METHOD_LH1,        // adaptive Huffman, 4 KiB window
    METHOD_LH4,        // static Huffman, 4 KiB window
    METHOD_LH5,        // 8 KiB
    METHOD_LH6,        // 32 KiB
    METHOD_LH7,        // 64 KiB
    METHOD_LHX,        // 512 KiB (UNLHA32)
    METHOD_LHARK,      // LHARK's own format, written under the name -lh7-
    METHOD_LH2,        // LHarc's experimental methods: adaptive Huffman, 8 KiB window
    METHOD_LH3,        // static Huffman, 8 KiB window
    METHOD_LZS,        // LArc: LZSS, 2 KiB window
    METHOD_LZ5,        // LArc: LZSS, 4 KiB window
    METHOD_PM1,        // PMarc
    METHOD_PM2,
    METHOD_UNKNOWN,    // any other method id: not decoded
};

/// The method of an entry from its header: its five-byte method id
/// ("-lh5-"), the header level and the OS id (LHARK wrote level-1 headers
/// with OS id ' '). LArc's -lz4- and PMarc's -pm0- are stored.
Method method_of(const char *method_id, int level, char os_id);

/// The archivers whose method ids a test takes.
enum MethodIds {
    IDS_LHA,          // LHa's "-lh?-"
    IDS_ANY_SYSTEM,   // with /X also LArc's "-lz?-" and PMarc's "-pm?-", but "-pms-", which
                      // marks the code of PMarc's self-extractor
    IDS_LHA_FAMILY,   // any of "-lh?-", "-lz?-" and "-pm?-"
};

/// True when the five bytes at id are a method id of `ids`.
inline bool is_method_id(const uint8_t *id, MethodIds ids) {
    if (id[0] != '-' || id[4] != '-') return false;
    if (id[1] == 'l' && id[2] == 'h') return true;
    if (ids == IDS_LHA) return false;
    if (id[1] == 'l' && id[2] == 'z') return true;
    return id[1] == 'p' && id[2] == 'm' && (ids == IDS_LHA_FAMILY || id[3] != 's');
}

/// The method ids that the header reader takes: with any_system (/X) those
/// of other systems' archivers too.
inline MethodIds reader_ids(bool any_system) { return any_system ? IDS_ANY_SYSTEM : IDS_LHA; }

/// The highest header level that the reader takes: 2, with /X 3.
inline int reader_top_level(bool any_system) { return any_system ? 3 : 2; }

/// True for the method ids that the reader takes (reader_ids).
inline bool takes_method_id(const uint8_t *id, bool any_system) { return is_method_id(id, reader_ids(any_system)); }

/// True when a header can start two bytes before id: a method id of `ids`
/// there, and a header level up to top_level at id[18] (header offset 20).
inline bool header_signature(const uint8_t *id, MethodIds ids, int top_level) {
    return is_method_id(id, ids) && id[18] <= top_level;
}

/// The locator's test: a header can start two bytes before p: a method id
/// that the reader takes, then attribute 0x20 at p[17] (any byte with
/// any_system) and a level below 7 at p[18].
inline bool has_header_signature(const uint8_t *p, bool any_system) {
    return header_signature(p, reader_ids(any_system), 6) && (p[17] == 0x20 || any_system);
}
