// libFuzzer target: the header reader on the input in memory, taking header
// bytes from the file layer's block where it holds them, against the same
// reader on the same bytes when the layer's peek finds none, so that every
// byte comes through fs_read. Both walk the input from where the locator finds the archive (or
// from its first byte); every status, every field, the file's position after
// each good header and the bytes left in io_buffer must agree (each reader
// with a context of its own).
// The input's last byte picks the switches, as for fuzz_archive.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "archive/archive.h"

namespace {

// What the reader tells the report itself.
class Told : public QuietReport {
  public:
    std::string text;
    void header_broken() override { text += "broken "; }
    void level_unsupported(int level) override { text += "level " + std::to_string(level) + " "; }
};

ArchiveContext contexts[2];  // the block reader's, the other's

// One header's outcome. The position and io_buffer count only where the walk
// goes on from them: after a fault it stops, and either reader may have read
// more or less of the bad header.
std::string outcome(int status, const ArchiveContext &c, FileHandle fh, const Told &told) {
    const HeaderInfo &h = c.header;
    long name_at = h.name ? static_cast<long>(reinterpret_cast<const uint8_t *>(h.name) - c.io_buffer) : -1;
    char line[400];
    snprintf(line, sizeof line, "%d %lld %lld %lld %lld %lld %lld %u %d %d %d %ld %02x%02x%02x%02x %u %d %lld %s|", status,
             static_cast<long long>(h.startp), static_cast<long long>(h.datap), static_cast<long long>(h.nextp),
             static_cast<long long>(status == 0 ? h.header_end : 0),
             static_cast<long long>(h.org_size), static_cast<long long>(h.arc_size), h.stamp, h.level,
             h.method_char, h.name_len, name_at, static_cast<uint8_t>(h.ext[0]), static_cast<uint8_t>(h.ext[1]),
             static_cast<uint8_t>(h.ext[2]), static_cast<uint8_t>(h.ext[3]), h.crc, h.os_id,
             static_cast<long long>(status >= 0 ? fs_seek(fh, 0, FS_CUR) : -1), told.text.c_str());
    std::string s = line;
    if (h.name) s += std::string(h.name) + "|";
    if (status >= 0) s.append(reinterpret_cast<const char *>(c.io_buffer), sizeof c.io_buffer);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_time_zone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ArchiveOptions options;
    options.any_system = size && data[size - 1] & 64;
    std::string walk[2];
    uint8_t left_over[IO_BUFFER_SIZE];
    memcpy(left_over, contexts[0].io_buffer, IO_BUFFER_SIZE);  // both walks begin with the same bytes there
    for (int by_reads = 0; by_reads < 2; ++by_reads) {
        ArchiveContext &c = contexts[by_reads];
        memcpy(c.io_buffer, left_over, IO_BUFFER_SIZE);
        FileHandle fh = fs_open_memory(data, static_cast<int64_t>(size), !by_reads);
        if (fh < 0) abort();
        int64_t start = find_archive_start(c, fh, options.any_system);
        fs_seek(fh, start < 0 ? 0 : start, FS_SET);
        for (int n = 0; n < 100000; ++n) {
            Told told;
            int status = read_header(c, fh, options, told);
            walk[by_reads] += outcome(status, c, fh, told) + "\n";
            if (status != 0) break;
        }
        fs_close(fh);
    }
    if (walk[0] != walk[1]) {
        size_t at = 0;
        while (walk[0][at] == walk[1][at]) ++at;
        size_t line = walk[0].rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        fprintf(stderr, "the walks differ:\nblock: %.200s\nreads: %.200s\n", walk[0].c_str() + line,
                walk[1].c_str() + line);
        abort();
    }
    return 0;
}
