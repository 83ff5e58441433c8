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
//   and a -pm2- offset tree of no used length: the program keeps the tree
//   before it in force, as LHa for UNIX does, where liblhasa makes a tree of
//   nothing and reads the copies behind it otherwise, so that the program
//   finds a CRC mismatch; such a tree comes at 1,024 bytes or later (at 0
//   there is none before it, and a copy that needs one is DATA_MALFORMED), and
//   before it the bytes are the same; and -pm2- tables that cannot be
//   (DATA_MALFORMED where they are read): liblhasa reads a step's tables the
//   moment the output reaches it, inside the copy that carries it there, and
//   what it makes of such tables changes the rest of that copy, which the
//   program, reading them before the next code, makes whole: the bytes are
//   the same up to the step (or liblhasa stopped before it, and its bytes
//   begin the program's);
// - liblhasa fell short: the program does not say DATA_OK or DATA_CRC, and
//   liblhasa's bytes are the beginning of the program's, or the program's of
//   liblhasa's (the one that stops first has decoded less); but for -pm1-,
//   where liblhasa decodes a whole run of literals and the copy behind it
//   before it hands out any of them, and so fails on a copy that lies past
//   the original size, which the program never reads: then the program may
//   succeed, and liblhasa's bytes are the beginning of its own, short of the
//   original size by one run and one copy at most (216 and 244 bytes); and
//   for -pm2- tables that cannot be, as above, where liblhasa fell short too.
// LHARK's format, -lh2- and -lh3- have no decoder in liblhasa: their inputs are
// passed over.
#include <lha_decoder.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "archive/decode.h"
#include "fuzz/decode_input.h"

namespace {

void keep(void *context, const uint8_t *bytes, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

size_t lhasa_read(void *buf, size_t buf_len, void *user_data) {
    long n = FuzzSource::read(user_data, static_cast<uint8_t *>(buf), static_cast<long>(buf_len));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The bytes that a and b have the same from the start.
size_t same_start(const std::string &a, const std::string &b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The last output count at or before n at which -pm2- reads tables.
uint64_t pm2_step_before(uint64_t n) { return n < 1024 ? 0 : n < 2048 ? 1024 : n < 4096 ? 2048 : n / 4096 * 4096; }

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
    if (whole) {
        if (r.check == DATA_OK) {
            if (ours != theirs) __builtin_trap();
        } else if (r.check == DATA_CRC && in.method->method == METHOD_PM2) {
            if (ours.size() != theirs.size() || same_start(ours, theirs) < 1024) __builtin_trap();
        } else if (r.check == DATA_MALFORMED && in.method->method == METHOD_PM2) {
            if (!begins_with(theirs, ours) && same_start(ours, theirs) < pm2_step_before(ours.size())) __builtin_trap();
        } else if (r.check == DATA_MALFORMED || r.check == DATA_SHORT ||
                   (r.check == DATA_LONG && in.method->method == METHOD_STORED)) {
            if (!begins_with(theirs, ours)) __builtin_trap();
        } else {
            __builtin_trap();
        }
    } else if (r.check == DATA_OK || r.check == DATA_CRC) {
        if (in.method->method != METHOD_PM1 || !begins_with(ours, theirs) || theirs.size() + 216 + 244 < ours.size())
            __builtin_trap();
    } else if (r.check == DATA_MALFORMED && in.method->method == METHOD_PM2) {
        if (!begins_with(ours, theirs) && same_start(ours, theirs) < pm2_step_before(ours.size())) __builtin_trap();
    } else {
        if (!begins_with(theirs, ours) && !begins_with(ours, theirs)) __builtin_trap();
    }
    return 0;
}
