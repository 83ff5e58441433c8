#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

std::string le16(unsigned v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8 & 255)}; }

std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

static std::string sizes(const Entry &e, uint32_t packed) {
    uint32_t original = e.original_size == UINT32_MAX ? static_cast<uint32_t>(e.data.size()) : e.original_size;
    return le32(e.packed_size == UINT32_MAX ? packed : e.packed_size) + le32(original);
}

static std::string with_checksum(const std::string &body) {  // body: the bytes from offset 2
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return std::string{static_cast<char>(body.size()), static_cast<char>(sum & 255)} + body;
}

std::string level0(const Entry &e) {
    std::string body = e.method + sizes(e, static_cast<uint32_t>(e.data.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\0' + static_cast<char>(e.name.size()) + e.name +
                       le16(e.crc);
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
                       le16(e.crc) + e.os_id + le16(first);
    return with_checksum(body) + ext + e.data;
}

std::string level2(const Entry &e) { return level2(e, {std::string(1, '\1') + e.name}); }

std::string level2(const Entry &e, const std::vector<std::string> &extended) {
    std::string ext = chain(extended);
    unsigned first = extended.empty() ? 0 : static_cast<unsigned>(extended[0].size() + 2);
    std::string head = e.method + sizes(e, static_cast<uint32_t>(e.data.size())) + le32(e.stamp) +
                       static_cast<char>(e.attribute) + '\2' + le16(e.crc) + e.os_id + le16(first);
    return le16(static_cast<unsigned>(2 + head.size() + ext.size())) + head + ext + e.data;
}

uint16_t crc16(const std::string &bytes) {
    unsigned crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

std::string level2_with_crc(const Entry &e, const std::vector<std::string> &extended) {
    std::vector<std::string> all = {std::string(3, '\0')};  // type 0, its CRC still 0
    all.insert(all.end(), extended.begin(), extended.end());
    std::string bytes = level2(e, all);
    size_t total = bytes.size() - e.data.size();
    bytes.replace(27, 2, le16(crc16(bytes.substr(0, total))));
    return bytes;
}

uint32_t dos(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2);
}

}  // namespace fixture

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamoz-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
    }
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_mtime(const std::string &path, int64_t unix_time) {
    struct timespec times[2] = {{static_cast<time_t>(unix_time), 0}, {static_cast<time_t>(unix_time), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

int64_t get_mtime(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string tamoz_program() {
    const char *program = getenv("TAMOZ_TEST_PROGRAM");
    return program && *program ? program : TAMOZ_BIN;
}

int start_tamoz(const TempDir &io, const std::string &dir, const std::vector<std::string> &args,
                const RunOptions &options) {
    write_file(io / "in", options.input);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open((io / "in").c_str(), O_RDONLY);
        int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.open_files) {
            struct rlimit limit = {static_cast<rlim_t>(options.open_files), static_cast<rlim_t>(options.open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<std::string> words;
        if (!options.shell.empty()) words = {"/bin/sh", "-c", options.shell, "sh"};
        words.push_back(tamoz_program());
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env = options.env;
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the failure shim is preloaded before ASan
        if (!options.shell.empty()) env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        for (std::string &e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        alarm(120);  // a hung run fails the test instead of hanging it
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

RunResult run_tamoz(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    TempDir io;
    pid_t pid = start_tamoz(io, dir, args, options);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    RunResult r;
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string banner() { return "\nadjust LHa filesize <<< Tamoz >>> version2.1  for POSIX systems\n"; }

std::string closing(int transacted, int total) {
    char line[80];
    snprintf(line, sizeof line, "\t\t\t\t\ttransact/total : %2d / %2d\t\n", transacted, total);
    return line;
}

std::string output_of(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool have(const char *program) { return !output_of(std::string("command -v ") + program + " 2>/dev/null").empty(); }

std::string padded(const std::string &name) { return name.size() < 20 ? name + std::string(20 - name.size(), ' ') : name; }

const std::string blanks26(26, ' ');

std::string corpus_dir() {
    std::string dir = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/libarchive";
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? dir : "";
}
