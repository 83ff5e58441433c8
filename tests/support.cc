// Test support shared by every platform: LZH fixtures as bytes and the
// program's fixed report texts.
#include "support.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <set>

#include "cli/texts.h"

namespace fixture {

std::string le16(unsigned v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8 & 255)}; }

std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

static std::string sizes(const Entry &e, uint32_t packed) {
    uint32_t original = e.original_size == UINT32_MAX ? static_cast<uint32_t>(e.data.size()) : e.original_size;
    return le32(e.packed_size == UINT32_MAX ? packed : e.packed_size) + le32(original);
}

static unsigned crc_of(const Entry &e) { return e.crc < 0 ? crc16(e.data) : static_cast<unsigned>(e.crc); }

static std::string with_checksum(const std::string &body) {  // body: the bytes from offset 2
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return std::string{static_cast<char>(body.size()), static_cast<char>(sum & 255)} + body;
}

std::string level0(const Entry &e) {
    std::string body = e.method + sizes(e, static_cast<uint32_t>(e.data.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\0' + static_cast<char>(e.name.size()) + e.name +
                       le16(crc_of(e));
    return with_checksum(body) + e.data;
}

// Extended headers back to back, each given as its type byte and data and
// ended by the size of the one after it (0 after the last).
static std::string chain(const std::vector<std::string> &extended) {
    std::string out;
    for (size_t i = 0; i < extended.size(); ++i)
        out += extended[i] + le16(i + 1 < extended.size() ? static_cast<unsigned>(extended[i + 1].size() + 2) : 0);
    return out;
}

std::string level1(const Entry &e, const std::vector<std::string> &extended) {
    std::string ext = chain(extended);
    unsigned first = extended.empty() ? 0 : static_cast<unsigned>(extended[0].size() + 2);
    std::string body = e.method + sizes(e, static_cast<uint32_t>(e.data.size() + ext.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\1' + static_cast<char>(e.name.size()) + e.name +
                       le16(crc_of(e)) + e.os_id + le16(first);
    return with_checksum(body) + ext + e.data;
}

std::string level2(const Entry &e) { return level2(e, {std::string(1, '\1') + e.name}); }

std::string level2(const Entry &e, const std::vector<std::string> &extended) {
    std::string ext = chain(extended);
    unsigned first = extended.empty() ? 0 : static_cast<unsigned>(extended[0].size() + 2);
    std::string head = e.method + sizes(e, static_cast<uint32_t>(e.data.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\2' + le16(crc_of(e)) + e.os_id + le16(first);
    return le16(static_cast<unsigned>(2 + head.size() + ext.size())) + head + ext + e.data;
}

std::string level3(const Entry &e, const std::vector<std::string> &extended) {
    std::string ext;
    for (size_t i = 0; i < extended.size(); ++i)
        ext += extended[i] + le32(i + 1 < extended.size() ? static_cast<uint32_t>(extended[i + 1].size() + 4) : 0);
    uint32_t first = extended.empty() ? 0 : static_cast<uint32_t>(extended[0].size() + 4);
    std::string head = le16(4) + e.method + sizes(e, static_cast<uint32_t>(e.data.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\3' + le16(crc_of(e)) + e.os_id;
    return head + le32(static_cast<uint32_t>(head.size() + 8 + ext.size())) + le32(first) + ext + e.data;
}

std::string with_own_crc(std::string bytes, size_t length, size_t crc_at) {
    bytes.replace(crc_at, 2, le16(0));
    bytes.replace(crc_at, 2, le16(crc16(bytes.substr(0, length))));
    return bytes;
}

uint16_t crc16(const std::string &bytes) {
    unsigned crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

std::string level2_with_crc(const Entry &e, const std::vector<std::string> &extended, const std::string &info) {
    std::vector<std::string> all = {std::string(3, '\0') + info};  // type 0, its CRC still 0
    all.insert(all.end(), extended.begin(), extended.end());
    std::string bytes = level2(e, all);
    return with_own_crc(bytes, bytes.size() - e.data.size(), 27);
}

std::string macbinary(const std::string &name) {
    std::string header(128, '\0');
    header[1] = static_cast<char>(name.size());
    header.replace(2, name.size(), name);
    header.replace(65, 8, "LZH LARC");  // file type and creator
    return header;
}

uint32_t dos(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2);
}

}  // namespace fixture

std::string closing(int transacted, int total) {
    char line[80];
    snprintf(line, sizeof line, "\t\t\t\t\ttransact/total : %2d / %2d\t\n", transacted, total);
    return line;
}

std::string padded(const std::string &name) { return name.size() < 20 ? name + std::string(20 - name.size(), ' ') : name; }

const std::string blanks26(26, ' ');

std::string usage_printed(const RunOptions &options) {
    return prints_utf8(options) ? usage_text_utf8 : usage_text_cp932;
}

std::string stamp_set(uint32_t s) {
    char text[40];
    snprintf(text, sizeof text, "    %02u-%02u-%02u %02u:%02u:%02u ", ((s >> 25) + 80) % 100, (s >> 21) & 15,
             (s >> 16) & 31, (s >> 11) & 31, (s >> 5) & 63, (s & 31) * 2);
    return text;
}

std::string cut(int64_t size, int64_t end) {
    char text[64];
    snprintf(text, sizeof text, "%8lld -%8lld =%6lld", static_cast<long long>(size), static_cast<long long>(end),
             static_cast<long long>(size - end));
    return text;
}

static std::set<std::string> &scratch_directories() {
    static std::set<std::string> directories;
    return directories;
}

void scratch_directory(const std::string &dir, bool alive) {
    if (alive) scratch_directories().insert(dir);
    else scratch_directories().erase(dir);
}

bool is_scratch_directory(const std::string &dir) { return scratch_directories().count(dir) != 0; }

// True when an argument may name a file outside dir: an absolute path that
// does not lead into it, or one whose ".." climbs out of it. (An option, "/"
// and a letter, is none.)
static bool reaches_outside(const std::string &dir, const std::string &arg) {
    std::string rest = arg;
    bool absolute = arg[0] == '/' || arg[0] == '\\' || (arg.size() > 1 && arg[1] == ':');
    if (arg[0] == '/' && arg.find('/', 1) == std::string::npos && arg.find('\\') == std::string::npos) return false;
    if (absolute) {
        if (arg.compare(0, dir.size(), dir) != 0 || (arg.size() > dir.size() && arg[dir.size()] != '/' &&
                                                      arg[dir.size()] != '\\'))
            return true;
        rest = arg.substr(dir.size());
    }
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '/' && rest[i] != '\\') continue;
        std::string part = rest.substr(start, i - start);
        start = i + 1;
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return false;
}

// The entries in which two summaries differ, the first few of them.
static std::string differences(const std::map<std::string, std::string> &parallel,
                               const std::map<std::string, std::string> &one) {
    std::string said;
    int shown = 0;
    std::set<std::string> names;
    for (const auto &e : parallel) names.insert(e.first);
    for (const auto &e : one) names.insert(e.first);
    for (const std::string &name : names) {
        auto a = parallel.find(name), b = one.find(name);
        std::string with_jobs = a == parallel.end() ? "(none)" : a->second, alone = b == one.end() ? "(none)" : b->second;
        if (with_jobs != alone && shown++ < 5) said += name + ": " + with_jobs + " with --jobs 4, " + alone + " without\n";
    }
    return said;
}

// Standard error without the line that counts the files by outcome, which
// --jobs asks for: the twin's, where the run itself has none.
static std::string without_counts(const std::string &err) {
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 7, "tamoz: ") == 0 && err.substr(at, end - at).find(" cut or stamped, ") != std::string::npos)
            return err.substr(0, at) + err.substr(end);
        at = end;
    }
    return err;
}

bool says_counts(const std::string &err) { return without_counts(err) != err; }

RunResult run_tamoz(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    bool twin = options.jobs_twin && !args.empty() && options.program.empty() && is_scratch_directory(dir);
    for (const std::string &arg : args) twin = twin && !arg.empty() && !reaches_outside(dir, arg);
    if (!twin) return run_tamoz_once(dir, args, options);
    // The twin runs in a copy at dir's own path; dir waits aside, untouched.
    // A time the system gave a file during either run, or just before them,
    // is one that no two runs share to the nanosecond.
    int64_t began = wall_clock() - 1;
    const std::string aside = dir + "-aside";
    if (!rename_directory(dir, aside)) return run_tamoz_once(dir, args, options);  // (Windows: a file in it is open)
    bool copied = copy_tree(aside, dir);  // (a tree that cannot be copied has no twin)
    RunResult parallel;
    std::map<std::string, std::string> parallel_files;
    if (copied) {
        std::vector<std::string> with_jobs = {"--jobs", "4"};
        with_jobs.insert(with_jobs.end(), args.begin(), args.end());
        parallel = run_tamoz_once(dir, with_jobs, options);
    }
    // (Summed up once both have run, with the same times "during the runs".)
    std::string twin_dir = dir + "-twin";
    bool kept = copied && rename_directory(dir, twin_dir);
    if (!kept) remove_tree(dir);
    if (!rename_directory(aside, dir)) {
        ADD_FAILURE() << "cannot put " << dir << " back";
        return parallel;
    }
    RunResult r = run_tamoz_once(dir, args, options);
    if (kept) {
        int64_t ended = wall_clock() + 1;
        std::string run = "the run with --jobs 4 of:";
        for (size_t i = 0; i < args.size() && i < 20; ++i) run += " " + args[i];
        if (args.size() > 20) run += " ...";
        EXPECT_EQ(says_counts(r.out) ? parallel.out : without_counts(parallel.out), r.out) << run;  // (a terminal's)
        EXPECT_EQ(says_counts(r.err) ? parallel.err : without_counts(parallel.err), r.err) << run;
        EXPECT_EQ(parallel.status, r.status) << run;
        EXPECT_EQ(differences(tree_summary(twin_dir, began, ended), tree_summary(dir, began, ended)), "") << run;
        remove_tree(twin_dir);
    }
    return r;
}
