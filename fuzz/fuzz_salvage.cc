// libFuzzer target: /R on a damaged archive, read from memory. The seeds are
// sound archives, which the fuzzer damages. Whatever the damage, a salvaged
// file (written beside the archive's name, in a directory of the target's
// own) walks sound with /V to its end marker, its last byte, and holds, in
// order and apart, nothing but byte ranges of the input that are whole
// entries, each as it is or with a mended header that differs from the
// input's only in the fields a mend names (the checksum, the compressed
// size, the header's own CRC).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "cli/displays.h"
#include "platform/stamp.h"

static std::string archive, salvaged;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char in_memory[] = "/dev/shm/tamoz-fuzz-XXXXXX", on_disk[] = "/tmp/tamoz-fuzz-XXXXXX";
    const char *dir = mkdtemp(in_memory);
    if (!dir) dir = mkdtemp(on_disk);
    if (!dir) abort();
    archive = std::string(dir) + "/damaged.lzh";  // a name alone: its bytes are the input's
    salvaged = salvage_name(archive.c_str());
    if (!freopen("/dev/null", "w", stdout)) abort();
    load_time_zone();
    return 0;
}

// A display of the run (the console's or JSON), which also tells whether a salvage ran.
template <typename Display>
class Run : public Display {
  public:
    bool salvage_ran = false;
    void salvage_end(const SalvageSummary &s) override {
        salvage_ran = true;
        Display::salvage_end(s);
    }
};

// What the check of a salvaged file finds: each good header's bytes, and
// whether anything at all speaks against it.
class Check : public Report {
  public:
    bool sound = true, marker = false;
    int64_t start = -1;
    std::vector<std::pair<int64_t, int64_t>> entries;
    void cannot_open() override { sound = false; }
    void no_archive() override { sound = false; }
    void archive_found(int64_t at) override { start = at; }
    void header_broken() override { sound = false; }
    void level_unsupported(int) override { sound = false; }
    void header(int status, const HeaderInfo &h) override {
        if (status == 0) entries.push_back({h.startp, h.nextp});
        else sound = false;
    }
    void broken(int) override { sound = false; }
    void walk_end(int64_t, bool on_marker) override { marker = on_marker; }
    void beyond_end() override { sound = false; }
    void dust(DustAction action, int64_t, int64_t) override { sound = sound && action == DUST_NONE; }
    void no_memory() override { sound = false; }
    void data_damaged(long) override { sound = false; }
};

// The offsets in an entry's bytes (its header first) that a mend may change:
// the checksum (levels 0 and 1), the compressed size, the CRC of the common
// extended header (levels 1 and 2) and a level-2 header's 64-bit sizes.
static std::vector<bool> mendable(const std::string &e) {
    std::vector<bool> may(e.size(), false);
    const uint8_t *u = reinterpret_cast<const uint8_t *>(e.data());
    if (e.size() < 24) return may;
    int level = u[20];
    if (level < 2) may[1] = true;
    for (size_t i = 7; i < 11; ++i) may[i] = true;
    if (level == 0) return may;
    size_t end = level == 2 ? get_le16(u) : e.size();
    bool crc = false;
    for (size_t at = level == 2 ? 24 : u[0]; at + 3 <= end && at + 3 <= e.size();) {
        unsigned size = get_le16(u + at);
        if (size < 3 || at + size > e.size()) break;
        if (u[at + 2] == 0 && size >= 5 && !crc) {
            may[at + 3] = may[at + 4] = crc = true;
        } else if (u[at + 2] == 0x42 && level == 2 && size >= 19) {
            for (size_t i = at + 3; i < at + 11; ++i) may[i] = true;
        }
        at += size;
    }
    return may;
}

// Where in the input from `from` on the entry's bytes first stand, mended
// fields aside; npos when nowhere.
static size_t find_mended(const std::string &input, const std::string &e, size_t from) {
    std::vector<bool> may = mendable(e);
    for (size_t at = from; at + e.size() <= input.size(); ++at) {
        size_t i = 0;
        while (i < e.size() && (may[i] || input[at + i] == e[i])) ++i;
        if (i == e.size()) return at;
    }
    return std::string::npos;
}

static std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unlink(salvaged.c_str());
    ArchiveOptions options;
    options.salvage = options.verify = true;
    options.any_system = size && data[size - 1] & 1;
    options.erase = size && data[size - 1] & 2;
    options.time = TIME_KEEP;
    // Both displays: JSON for an input whose first byte is odd.
    static Run<DosReport> dos;
    static Run<JsonReport> json;
    bool as_json = size && data[0] & 1;
    RunReport &run = as_json ? static_cast<RunReport &>(json) : dos;
    dos.salvage_ran = json.salvage_ran = false;
    FileFacts facts;
    static ArchiveContext context;
    FileHandle fh = fs_open_memory(data, static_cast<int64_t>(size));
    if (fh < 0) abort();
    int result = process_open_archive(context, fh, archive.c_str(), options, run, &facts);
    run.line_end(result == 0);
    run.file_end(result, facts, nullptr, outcome_of(facts, false));
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (!dos.salvage_ran && !json.salvage_ran) return 0;
    std::string copy = read_all(salvaged);
    if (copy.empty()) {
        if (access(salvaged.c_str(), F_OK) == 0) abort();  // an empty new file: never made
        return 0;
    }
    // The copy, checked as /N /V /X checks a file.
    ArchiveOptions checking;
    checking.verify = checking.dry_run = checking.any_system = true;
    checking.time = TIME_KEEP;
    Check check;
    fh = fs_open_memory(copy.data(), static_cast<int64_t>(copy.size()));
    if (fh < 0) abort();
    process_open_archive(context, fh, salvaged.c_str(), checking, check, &facts);
    if (!check.sound || !check.marker || check.start != 0 || check.entries.empty()) abort();
    if (check.entries.back().second != static_cast<int64_t>(copy.size()) - 1 || copy.back() != '\0') abort();
    // Each entry, whole, in the input: in order, never overlapping; a mended
    // one differs only in the fields mends name.
    size_t from = 0;
    int64_t expected_start = 0;
    for (const auto &e : check.entries) {
        if (e.first != expected_start) abort();
        std::string bytes = copy.substr(static_cast<size_t>(e.first), static_cast<size_t>(e.second - e.first));
        size_t at = find_mended(input, bytes, from);
        if (at == std::string::npos) abort();
        from = at + bytes.size();
        expected_start = e.second;
    }
    unlink(salvaged.c_str());
    return 0;
}
