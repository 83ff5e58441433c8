// Test support on POSIX: scratch directories, files, and runs of the built
// program through fork and exec.
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>


// mkdtemp writes the final name over the X's in place, hence a writable buffer ending in a NUL
// instead of the string itself. An empty TMPDIR counts as unset.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamoz-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    scratch_directory(path_, true);
}

TempDir::~TempDir() {
    // Taken off the list before the removal, so that no listed path is ever half removed.
    scratch_directory(path_, false);
    remove_tree(path_);
}

// Gives the owner every permission on dir and on every directory below it
// (not through a symbolic link), so that each can be listed and emptied.
static void open_up(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) open_up(it->path());
}

void remove_tree(const std::string &dir) {
    std::error_code ec;
    if (std::filesystem::symlink_status(dir, ec).type() == std::filesystem::file_type::directory) open_up(dir);
    std::filesystem::remove_all(dir, ec);
}

// Works only within one file system: across two, rename fails and this returns false.
bool rename_directory(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

namespace {

// The bytes of one regular file, holes left holes, the source's access time
// untouched where the system allows (O_NOATIME: our own files).
bool copy_bytes(const std::string &from, const std::string &to, const struct stat &st) {
    // Linux refuses O_NOATIME for a file of another owner, so a plain open follows. O_EXCL keeps a
    // copy from ever writing over an existing file; copy_entry sets the real mode afterwards.
    int in = open(from.c_str(), O_RDONLY | O_NOATIME);
    if (in < 0) in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool done = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 16);
    // Goes from one stretch of data to the next. With a length of 1 MiB and data only at 65536 to
    // 69632, the first round copies those 4096 bytes and sets at to 69632; the next SEEK_DATA
    // finds nothing and ends the loop.
    for (off_t at = 0; done && at < st.st_size;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // a hole to the end
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = st.st_size;
        for (off_t p = data; done && p < hole;) {
            ssize_t n = pread(in, buffer.data(), static_cast<size_t>(std::min<off_t>(hole - p, buffer.size())), p);
            // A short read only moves p on by what came. An error, or an end of file before the
            // stretch is over, makes the whole copy fail.
            done = n > 0 && pwrite(out, buffer.data(), static_cast<size_t>(n), p) == n;
            p += n;
        }
        at = hole;
    }
    // The writes end with the last data, so a hole at the end exists only through this call: in
    // the 1 MiB example it takes the copy from 69632 bytes to its full length.
    done = done && ftruncate(out, st.st_size) == 0;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return done;
}

// FNV-1a over the bytes of a file's data, holes passed over, read without
// touching its access time where the system allows (the length is told apart).
std::string digest_of(const std::string &path, const struct stat &st) {
    int in = open(path.c_str(), O_RDONLY | O_NOATIME);
    if (in < 0) in = open(path.c_str(), O_RDONLY);
    // A fixed word instead of a failure: a file that neither the run nor its twin can read still
    // compares equal.
    if (in < 0) return "unreadable";
    uint64_t hash = 14695981039346656037ull;
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0; at < st.st_size;) {
        off_t data = lseek(in, at, SEEK_DATA), hole = data < 0 ? -1 : lseek(in, data, SEEK_HOLE);
        if (data < 0) break;
        if (hole < 0) hole = st.st_size;
        for (off_t p = data; p < hole;) {
            ssize_t n = pread(in, buffer.data(), static_cast<size_t>(std::min<off_t>(hole - p, buffer.size())), p);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {  // each byte but a zero, with its place: a hole holds zeros alone
                // Skipping zeros gives one digest whether they are stored or lie in a hole, which
                // may differ between two equal files. The place must then be mixed in: without it
                // "a", 0, "b" and "a", "b", 0 would hash alike; with it the "b" counts at 2 in one
                // and at 1 in the other.
                if (!buffer[i]) continue;
                hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
                hash = (hash ^ static_cast<uint64_t>(p + i)) * 1099511628211ull;
            }
            p += n;
        }
        at = hole;
    }
    close(in);
    char text[32];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Walks down from dir; prefix is empty or ends in "/", so the keys are paths relative to dir and
// compare between two trees. A directory that cannot be opened adds nothing beyond the entry its
// parent made for it.
void summarize(const std::string &dir, const std::string &prefix, int64_t from, int64_t to,
               std::map<std::string, std::string> &all) {
    DIR *d = opendir((dir + "/" + prefix).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name, path = prefix + name;
        struct stat st;
        if (name == "." || name == ".." || lstat((dir + "/" + path).c_str(), &st) != 0) continue;
        char line[128], when[48] = "during the run";
        // Both ends belong to the run: with from 100 and to 102, a time in second 101 or 102 stays
        // "during the run", while 99.5 is written out as 99.500000000.
        if (st.st_mtim.tv_sec < from || st.st_mtim.tv_sec > to)
            snprintf(when, sizeof when, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
        snprintf(line, sizeof line, "mode %o, %lld bytes, modified %s, ", static_cast<unsigned>(st.st_mode),
                 static_cast<long long>(st.st_size), when);
        if (S_ISDIR(st.st_mode)) {
            // A directory's own length and time are left out, as they change with the entries made
            // in it; the "/" at the end of the key tells its kind.
            all[path + "/"] = "mode " + std::to_string(st.st_mode & 07777);
            summarize(dir, path + "/", from, to, all);
        } else {
            // Only regular files are opened: opening a FIFO for reading would wait for a writer.
            // The mode in line includes the file type, so a regular file shows as 100644 and a
            // symbolic link as 120777.
            all[path] = line + (S_ISREG(st.st_mode) ? digest_of(dir + "/" + path, st) : std::string("other"));
        }
    }
    closedir(d);
}

// Shared by the whole recursion of one copy_tree call. An inode number is unique only within its
// file system, so the key of linked holds the device too.
struct Copy {
    std::map<std::pair<dev_t, ino_t>, std::string> linked;  // files of more than one name: the first copy
    std::vector<std::pair<std::string, struct stat>> directories;  // their modes and times, given last
};

// Copies one entry, and a directory with all below it. Directories come out with a provisional
// mode and time, which copy_tree corrects once everything is in place.
bool copy_entry(const std::string &from, const std::string &to, Copy &copy) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISDIR(st.st_mode)) {
        // Owner access is needed to create the entries, even where the source directory is
        // read-only. Listing the directory before its children gives copy_tree the order it relies
        // on.
        if (mkdir(to.c_str(), 0700) != 0) return false;
        copy.directories.push_back({to, st});
        DIR *d = opendir(from.c_str());
        if (!d) return true;  // unreadable: empty as far as anyone can tell
        bool done = true;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The call stands before done, so that one failed entry does not stop the others from
            // being copied.
            if (name != "." && name != "..") done = copy_entry(from + "/" + name, to + "/" + name, copy) && done;
        }
        closedir(d);
        return done;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        // readlink adds no NUL, so the string is built from the count it returns. The times need
        // AT_SYMLINK_NOFOLLOW, or they would go to the file the link leads to.
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        return n >= 0 && symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) == 0 &&
               utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (S_ISFIFO(st.st_mode)) return mkfifo(to.c_str(), st.st_mode & 07777) == 0 && utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
    // Sockets and devices cannot be copied, so a tree that holds one counts as failed.
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_nlink > 1) {
        // emplace keeps the path already there: if a and b name one file, a is copied and
        // recorded, and b becomes a link to that copy. Mode and times belong to the inode, so b
        // needs none of its own.
        auto first = copy.linked.emplace(std::make_pair(st.st_dev, st.st_ino), to);
        if (!first.second) return link(first.first->second.c_str(), to.c_str()) == 0;
    }
    // The times come last, since writing the bytes sets a new modification time.
    return copy_bytes(from, to, st) && chmod(to.c_str(), st.st_mode & 07777) == 0 &&
           utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

}  // namespace

std::map<std::string, std::string> tree_summary(const std::string &dir, int64_t from, int64_t to) {
    std::map<std::string, std::string> all;
    summarize(dir, "", from, to, all);
    return all;
}

int64_t wall_clock() { return static_cast<int64_t>(time(nullptr)); }

bool copy_tree(const std::string &from, const std::string &to) {
    Copy copy;
    bool done = copy_entry(from, to, copy);
    // Parents were listed before their children, so going backwards finishes a child while its
    // parent can still be entered. Times wait until now because each entry created in a directory
    // renews the directory's modification time. This runs after a failed copy too.
    for (auto d = copy.directories.rbegin(); d != copy.directories.rend(); ++d) {  // the deepest first
        struct timespec times[2] = {d->second.st_atim, d->second.st_mtim};
        done = chmod(d->first.c_str(), d->second.st_mode & 07777) == 0 && done;
        done = utimensat(AT_FDCWD, d->first.c_str(), times, 0) == 0 && done;
    }
    return done;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream that could not be opened stays failed through the write, so this one check covers
    // both.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty file; no error is
// raised.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the access time as well, both to a whole second.
void set_mtime(const std::string &path, int64_t unix_time) {
    struct timespec times[2] = {{static_cast<time_t>(unix_time), 0}, {static_cast<time_t>(unix_time), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

int64_t get_mtime(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

// lstat looks at the name itself, so a symbolic link whose target is missing still exists here.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void make_directory(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
}

void make_read_only(const std::string &path) {
    if (chmod(path.c_str(), 0444) != 0) throw std::runtime_error("chmod " + path);
}

void resize_file(const std::string &path, int64_t size) {
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate " + path);
}

void write_file_at(const std::string &path, int64_t offset, const std::string &bytes) {
    // Without O_CREAT and O_TRUNC the file must exist already, and bytes outside the written range
    // stay. A partial write counts as a failure.
    int fd = open(path.c_str(), O_WRONLY);
    bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                                  static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

int64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t get_atime(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_atime) : -1;
}

// Under Linux's relatime a read renews the access time if it is no later than the modification
// time or over a day old; these values meet both conditions.
void age_access_time(const std::string &path) {
    struct timespec times[2] = {{static_cast<time_t>(aged_access_time), 0}, {1500000000, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

// Finds out by trial, since it depends on how the file system is mounted: the probe gets an aged
// time, is read, and the answer is whether the time moved.
bool reads_set_access_times(const std::string &dir) {
    std::string probe = dir + "/access-time-probe";
    write_file(probe, "x");
    age_access_time(probe);
    read_file(probe);
    bool kept = get_atime(probe) != aged_access_time;
    unlink(probe.c_str());
    return kept;
}

// The target is not looked at, so a link to nothing succeeds too; an existing name at link gives
// false.
bool make_directory_link(const std::string &link, const std::string &target) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

bool under_wine() { return false; }

bool make_directories(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

void remove_all(const std::string &path) { remove_tree(path); }

bool make_file_link(const std::string &link, const std::string &target) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

// The same walk as summarize, but with whole contents, so a failed comparison shows the bytes.
// lstat keeps it from following links, and so from going round in a loop of them.
static void add_below(const std::string &dir, const std::string &prefix, std::map<std::string, std::string> &all) {
    DIR *d = opendir((dir + "/" + prefix).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = prefix + name;
        struct stat st;
        lstat((dir + "/" + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            all[path + "/"] = "";
            add_below(dir, path + "/", all);
        } else {
            all[path] = std::to_string(st.st_mtime) + ":" + (S_ISREG(st.st_mode) ? read_file(dir + "/" + path) : "link");
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> all;
    add_below(dir, "", all);
    return all;
}

void set_env(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Looks only at the environment given in options, as the program sees nothing of the test's own.
// The first LC_ALL decides; the default, LC_ALL=C, gives false.
bool prints_utf8(const RunOptions &options) {
    for (const std::string &e : options.env)
        if (e.rfind("LC_ALL=", 0) == 0) return e.find("UTF-8") != std::string::npos || e.find("utf8") != std::string::npos;
    return false;
}

int64_t monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void kill_tamoz_after(int pid, int64_t delay_ns, int sig) {
    struct timespec pause = {static_cast<time_t>(delay_ns / 1000000000), static_cast<long>(delay_ns % 1000000000)};
    nanosleep(&pause, nullptr);
    kill(pid, sig);
    int status;
    waitpid(pid, &status, 0);
}

std::string tamoz_program() {
    const char *program = getenv("TAMOZ_TEST_PROGRAM");
    return program && *program ? program : TAMOZ_BIN;
}

int start_tamoz(const TempDir &io, const std::string &dir, const std::vector<std::string> &args,
                const RunOptions &options) {
    // Written before the fork, so that the child finds its input complete. These files lie in io,
    // apart from dir, where they would show up among the files a test compares.
    write_file(io / "in", options.input);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        // _exit, not exit: the child must not flush the output buffers or run the exit handlers it
        // inherited from the test process.
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open((io / "in").c_str(), O_RDONLY);
        int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Limits survive execve. Setting the hard limit too keeps an unprivileged program from
        // raising its own again.
        if (options.open_files) {
            struct rlimit limit = {static_cast<rlim_t>(options.open_files), static_cast<rlim_t>(options.open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Descriptors the test process had open, and the originals of the three above, would
        // otherwise pass to the program and count against its limit.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<std::string> words;
        // The word after the script becomes $0, so the program is $1 and "$@" in the script stands
        // for the program with all its arguments.
        if (!options.shell.empty()) words = {"/bin/sh", "-c", options.shell, "sh"};
        words.push_back(options.program.empty() ? tamoz_program() : options.program);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        // The pointers lead into the strings of words, which must not grow or change from here on;
        // the same holds for env below.
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env = options.env;
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the failure shim is preloaded before ASan
        // Only a shell needs to search for commands; execve takes the program's path as it is.
        if (!options.shell.empty()) env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        for (std::string &e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        // The alarm outlasts execve, and SIGALRM ends a program that does not handle it; on Linux
        // run_tamoz_once then reports 128 + 14 = 142.
        alarm(120);  // a hung run fails the test instead of hanging it
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed; the caller sees it as exit status 127, and a failed
        // chdir as 126.
        _exit(127);
    }
    return pid;
}

RunResult run_tamoz_once(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options) {
    TempDir io;
    pid_t pid = start_tamoz(io, dir, args, options);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    RunResult r;
    // Read here because io and its files go when this function returns. POSIX needs no line end
    // conversion, so out and raw_out are the same.
    r.out = r.raw_out = read_file(io / "out");
    r.err = read_file(io / "err");
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string banner() { return "\nadjust LHa filesize <<< Tamoz >>> version2.1  for POSIX systems\n"; }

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

// Judged by what is printed, since output_of drops the command's exit status.
bool have(const char *program) { return !output_of(std::string("command -v ") + program + " 2>/dev/null").empty(); }

// One known file stands for the set, so a directory without it counts as absent.
std::string lhasa_corpus_dir() {
    std::string dir = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/lhasa/archives";
    return exists(dir + "/lha213/sfx.exe") ? dir : "";
}

std::string corpus_dir() {
    std::string dir = std::string(TAMOZ_SOURCE_DIR) + "/../shared/corpus/libarchive";
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? dir : "";
}
// Captured bytes are not converted on POSIX, so the "\r" is still there.
const std::string captured_line_end = "\r\n";
