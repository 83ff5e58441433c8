// libFuzzer target: the same stream (fuzz/decode_input.h) decoded by the
// program's decoders and by liblhasa's, which must agree.
//
// liblhasa tells no fault apart: it hands out bytes until it has the
// original size or cannot go on. So it is run first, and the CRC of what it
// gave is the stored CRC that the program checks against: where liblhasa
// reached the original size, both can succeed. Then "the same verdict" is:
// - liblhasa reached the original size: the program says DATA_OK with the
//   very same bytes, but where it finds what liblhasa lets pass, each a case
//   that no encoder writes, and liblhasa's bytes then begin with all that the
//   program decoded before it stopped:
//     * a table count above its alphabet (liblhasa clamps it),
//     * a single-symbol table whose symbol lies beyond the alphabet,
//     * a bit length over 16,
//     * a zero skip or a run of zeros past the table's count (liblhasa cuts it),
//     * an incomplete code (liblhasa decodes its holes as symbol 0),
//     * an oversubscribed code, and a table whose lengths are all 0,
//     * a block count of 0,
//     * a distance beyond the window,
//     * a copy that runs past the original size (liblhasa cuts the copy),
//   each DATA_MALFORMED; the data ending early, DATA_SHORT (liblhasa's bit
//   reader reads zeros past the end); and stored data longer than the
//   original size, DATA_LONG (liblhasa reads the original size and stops);
//   and -pm2- tables that liblhasa reads otherwise, each from a step of the
//   output at 1,024 bytes or later on (before it the bytes are the same, and
//   behind it they may differ, whatever the verdicts): an offset tree of no
//   used length, where the program keeps the tree before it in force, as LHa
//   for UNIX does, and liblhasa makes a tree of nothing and reads the copies
//   behind it otherwise; and tables that cannot be (DATA_MALFORMED), which
//   liblhasa reads the moment the output reaches their step, inside the copy
//   that carries it there, and what it makes of them changes the rest of
//   that copy;
// - liblhasa fell short: the program does not say DATA_OK or DATA_CRC, and
//   liblhasa's bytes are the beginning of the program's, or the program's of
//   liblhasa's (the one that stops first has decoded less); but for -pm1-,
//   where liblhasa decodes a whole run of literals and the copy behind it
//   before it hands out any of them, and so fails on a copy that lies past
//   the original size, which the program never reads: then the program may
//   succeed, and liblhasa's bytes are the beginning of its own, short of the
//   original size by one run and one copy at most (216 and 244 bytes); and
//   for -pm2-'s tables that liblhasa reads otherwise, as above.
// LHARK's format, -lh2- and -lh3- have no decoder in liblhasa: their inputs are
// passed over.
#include <lha_decoder.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "archive/crc16.h"
#include "archive/decode.h"
#include "fuzz/decode_input.h"

namespace {

void keep(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

size_t lhasa_read(void *buf, size_t buf_len, void *user_data) {
    long n = FuzzSource::give(user_data, static_cast<uint8_t *>(buf), static_cast<long>(buf_len));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The bytes that a and b have the same from the start.
size_t same_start(const std::string &a, const std::string &b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

bool begins_with(const std::string &s, const std::string &prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in;
    if (!parse_fuzz_input(data, size, in) || !in.method->lhasa_name[0]) return 0;
    in.read_error = false;  // liblhasa has no way to tell one

    // liblhasa takes a read of fewer bytes than it asked for as the end (its
    // -lz5- decoder reads a copy's two bytes at once): it is given all it asks.
    FuzzInput whole_reads = in;
    whole_reads.chunk = 0;
    FuzzSource theirs_source{&whole_reads, false};
    char name[6];
    memcpy(name, in.method->lhasa_name, sizeof name);
    LHADecoder *lhasa = lha_decoder_new(lha_decoder_for_name(name), lhasa_read, &theirs_source,
                                        static_cast<size_t>(in.original_size));
    if (!lhasa) __builtin_trap();
    std::string theirs;
    uint8_t buffer[65536];
    for (size_t n; theirs.size() < in.original_size && (n = lha_decoder_read(lhasa, buffer, sizeof buffer)) > 0;)
        theirs.append(reinterpret_cast<const char *>(buffer), n);
    lha_decoder_free(lhasa);
    if (theirs.size() > in.original_size) theirs.resize(static_cast<size_t>(in.original_size));
    bool whole = theirs.size() == in.original_size;
    uint16_t their_crc = crc16_plain(0, reinterpret_cast<const uint8_t *>(theirs.data()), theirs.size());

    FuzzSource ours_source{&in};
    DataSource source = ours_source.source();
    std::string ours;
    DataSink sink = {keep, &ours};
    DataResult r = check_data(fuzz_decoder(), in.method->method, source, in.original_size, whole ? their_crc : in.stored_crc,
                              &sink);
    // -pm2-: where liblhasa reads a step's tables otherwise (below), the bytes
    // are the same up to that step, 1,024 or later, and may differ behind it.
    bool pm2_tables_apart = in.method->method == METHOD_PM2 && same_start(ours, theirs) >= 1024;
    if (whole) {
        if (r.check == DATA_OK) {
            if (ours != theirs) __builtin_trap();
        } else if (r.check == DATA_CRC && in.method->method == METHOD_PM2) {
            if (ours.size() != theirs.size() || !pm2_tables_apart) __builtin_trap();
        } else if (r.check == DATA_MALFORMED || r.check == DATA_SHORT ||
                   (r.check == DATA_LONG && in.method->method == METHOD_STORED)) {
            if (!begins_with(theirs, ours) && !pm2_tables_apart) __builtin_trap();
        } else {
            __builtin_trap();
        }
    } else if (r.check == DATA_OK || r.check == DATA_CRC) {
        bool pm1_past_the_end = in.method->method == METHOD_PM1 && begins_with(ours, theirs) &&
                                theirs.size() + 216 + 244 >= ours.size();
        if (!pm1_past_the_end && !pm2_tables_apart) __builtin_trap();
    } else {
        if (!begins_with(theirs, ours) && !begins_with(ours, theirs) && !pm2_tables_apart) __builtin_trap();
    }
    return 0;
}
