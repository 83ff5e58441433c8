// Test support: LZH fixtures as bytes, scratch directories, and runs of the
// built program in a controlled environment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/crc16.h"
#include "archive/report.h"

namespace fixture {

/// One archive entry. stamp is a DosStamp at levels 0 and 1, a Unix time at level 2.
struct Entry {
    std::string name = "FILE.TXT";
    std::string data = "data";
    uint32_t stamp = 0x5A8C4C21;  // 2025-04-12 09:33:02
    std::string method = "-lh0-";
    uint8_t attribute = 0x20;
    int32_t crc = -1;  // the CRC-16 stored in the header; -1: that of data
    char os_id = 'M';
    uint32_t original_size = UINT32_MAX;  // UINT32_MAX: the length of data
    uint32_t packed_size = UINT32_MAX;    // UINT32_MAX: the length of data (and extended headers)
};

std::string le16(unsigned v);
std::string le32(uint32_t v);

/// A level-0 header and its data.
std::string level0(const Entry &e);
/// A level-1 header, its extended headers (each given as type byte and data) and its data.
std::string level1(const Entry &e, const std::vector<std::string> &extended = {});
/// A level-2 header; the name goes into a file-name extended header unless
/// extended is given, which then replaces it.
std::string level2(const Entry &e);
std::string level2(const Entry &e, const std::vector<std::string> &extended);
/// A level-2 header that begins its extended headers with the common one,
/// holding the CRC-16 of the whole header, as LHa and jlha write it; info:
/// bytes behind the CRC in it (UNLHA32 and LHMelt write one).
std::string level2_with_crc(const Entry &e, const std::vector<std::string> &extended, const std::string &info = "");
/// A level-3 header: sizes of 4 bytes, the total size at offset 24, then the
/// extended headers (each given as type byte and data) and the data.
std::string level3(const Entry &e, const std::vector<std::string> &extended);
/// The bytes with the header's own CRC-16 put at crc_at (in a common extended
/// header): that of its first `length` bytes, the field taken as zeros.
std::string with_own_crc(std::string bytes, size_t length, size_t crc_at);
/// A MacBinary header of 128 bytes for a file of that name.
std::string macbinary(const std::string &name = "GAME.LZH");
/// The CRC-16 of LHa.
uint16_t crc16(const std::string &bytes);
/// The end marker.
inline std::string end_marker() { return std::string(1, '\0'); }

/// Makes a DosStamp from its fields.
uint32_t dos(int year, int month, int day, int hour, int minute, int second);

}  // namespace fixture

/// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
void set_mtime(const std::string &path, int64_t unix_time);
int64_t get_mtime(const std::string &path);
bool exists(const std::string &path);
void make_directory(const std::string &path);
/// Marks a file not to be changed: its owner write bit cleared (POSIX), its
/// read-only attribute set (Windows).
void make_read_only(const std::string &path);
/// Gives a file the length size: cut, or extended with zeros (sparse where
/// the file system allows).
void resize_file(const std::string &path, int64_t size);
/// Writes bytes at offset into an existing file.
void write_file_at(const std::string &path, int64_t offset, const std::string &bytes);
/// The file's length, or -1 when it cannot be read.
int64_t file_size(const std::string &path);
/// The file's access time, or -1 when it cannot be read.
int64_t get_atime(const std::string &path);
#if TAMOZ_POSIX
/// The access time that age_access_time gives a file: older than the
/// modification time it gives (1500000000), so that any read sets a new one.
constexpr int64_t aged_access_time = 946684800;
void age_access_time(const std::string &path);
/// True when reading a file in dir sets its access time (the file system keeps them).
bool reads_set_access_times(const std::string &dir);
#endif
/// Makes link lead to the directory target (a path relative to the link's
/// own directory, as a symbolic link takes it): a symbolic link on POSIX; on
/// Windows a junction or a symbolic link, and under wine, which makes
/// neither, a symbolic link of the host (wine shows it as a reparse point).
/// False where none can be made.
bool make_directory_link(const std::string &link, const std::string &target);
/// Makes link a symbolic link to the file target (relative to the link's
/// directory): on Windows where the system lets the user, and under wine a
/// symbolic link of the host. False where none can be made.
bool make_file_link(const std::string &link, const std::string &target);
/// True when the tests run under wine (the program then too).
bool under_wine();
/// Makes the directories of path that do not exist yet, at once (under wine
/// by the host, which is far faster for a deep tree). False when it cannot.
bool make_directories(const std::string &path);
/// Removes path and everything below it, at once (as make_directories).
void remove_all(const std::string &path);
/// Every file and directory below dir, by its path from dir with "/" between
/// components: a directory as "path/" with "", a file with its modification
/// time and bytes, a symbolic link (or a junction) with its time and "link".
std::map<std::string, std::string> snapshot(const std::string &dir);
/// Sets an environment variable of the test process; nullptr removes it.
void set_env(const char *name, const char *value);

struct RunOptions {
    RunOptions() = default;
    RunOptions(std::vector<std::string> environment, std::string stdin_bytes)
        : env(std::move(environment)), input(std::move(stdin_bytes)) {}
    std::vector<std::string> env = {"TZ=UTC0", "LC_ALL=C"};
    std::string input;      // standard input's bytes
    long open_files = 0;    // RLIMIT_NOFILE when not 0
    std::string shell;      // when given, runs `sh -c shell sh tamoz args...` instead (POSIX)
    std::string program;    // when given, runs this built program instead of tamoz
    /// run_tamoz runs tamoz once more with --jobs 4 first, in a copy of dir
    /// at dir's own path, and fails the test unless that run gives the same
    /// output, status and files (see run_tamoz). False for a test whose run
    /// cannot be repeated so (it holds a file of dir open, say), or is about
    /// --jobs itself.
    bool jobs_twin = true;
};

struct RunResult {
    std::string out;
    std::string err;
    std::string raw_out;  // standard output's bytes as written (on Windows with its CRLF line ends)
    int status = -1;  // the exit status; 128 + signal when killed
};

/// The program under test: the build's, or another build named by TAMOZ_TEST_PROGRAM
/// (to see a test fail on a build without a fix).
std::string tamoz_program();

/// Runs the built program with args in dir, in a session of its own (no
/// controlling terminal; on Windows no console), with only the environment
/// given. On Windows every "\r\n" of its standard output comes back as "\n",
/// and a bare "\n" in it fails the test.
///
/// Every run is first made once more with "--jobs" "4" in front of args (its
/// twin), in a copy of dir put at dir's own path while dir waits aside, so
/// that every name, path and column is the same; the twin must give the same
/// standard output, standard error (but for the line that counts the files
/// by outcome, which --jobs adds) and exit status, and leave the same files
/// (tree_summary) as the run itself, which then goes on in dir as it was. There
/// is no twin with options.jobs_twin false, for a run without arguments (it
/// would no longer show the usage text), with another program, when dir is no
/// TempDir or an argument names a file outside it, or when dir cannot be set
/// aside or copied (copy_tree).
RunResult run_tamoz(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options = {});

/// True when standard error holds the line that counts the files by outcome
/// (after the closing line, with /S, /V, /R or --jobs), as its last line or
/// before the report's failure.
bool says_counts(const std::string &err);

/// The run itself, without its twin.
RunResult run_tamoz_once(const std::string &dir, const std::vector<std::string> &args, const RunOptions &options = {});

/// Copies the tree at `from` to the new path `to` as it is, for a twin:
/// files with their bytes, holes, modes and times (reading them leaves their
/// access times alone), directories, symbolic links, FIFOs and hard links.
/// False when it could not; on Windows also for a tree that holds a link or a
/// file over 64 MiB (wine keeps no holes: a sparse file would be written whole).
bool copy_tree(const std::string &from, const std::string &to);
/// What a twin must leave as the run did, every file and directory below dir:
/// its kind and mode, and a file's length, modification time and a digest of
/// its bytes; read without touching access times where the system allows. A
/// time from `from` to `to` (the seconds of a run) is "during the run": the
/// system's own time of a change, which no twin can have to the nanosecond.
std::map<std::string, std::string> tree_summary(const std::string &dir, int64_t from, int64_t to);
/// Seconds since 1970 UTC.
int64_t wall_clock();
/// Renames a directory (false when it could not), and removes a tree.
bool rename_directory(const std::string &from, const std::string &to);
void remove_tree(const std::string &dir);
/// TempDir's paths, while they live: the only directories a twin may set aside.
bool is_scratch_directory(const std::string &dir);
void scratch_directory(const std::string &dir, bool alive);

/// Starts the program as run_tamoz does, with its output going to files in
/// io; returns its process id.
int start_tamoz(const TempDir &io, const std::string &dir, const std::vector<std::string> &args,
                const RunOptions &options = {});
/// The monotonic clock in nanoseconds: to spread moments over a run, never
/// to judge one.
int64_t monotonic_ns();
/// Kills a program that start_tamoz started once delay_ns have passed (with
/// the signal sig; on Windows TerminateProcess), and waits for it to end.
void kill_tamoz_after(int pid, int64_t delay_ns, int sig = 9);

/// The banner as the program prints it, with the credit of this platform.
std::string banner();
/// True when the program, run with these options, prints its texts in UTF-8:
/// on POSIX under a UTF-8 LC_ALL, on Windows unless the ANSI code page is 932.
bool prints_utf8(const RunOptions &options = {});
/// The usage text as the program prints it when run with these options.
std::string usage_printed(const RunOptions &options = {});
/// The closing line.
std::string closing(int transacted, int total);

/// What a shell command writes on its standard output.
std::string output_of(const std::string &command);
/// True when the named program is on the PATH.
bool have(const char *program);

/// A file name as the report line pads it, to 20 columns.
std::string padded(const std::string &name);
/// The stamp column when the file was given the stamp s.
std::string stamp_set(uint32_t s);
/// The dust column when the dust from end to size was cut.
std::string cut(int64_t size, int64_t end);
/// The dust column when there is no dust.
extern const std::string blanks26;

/// A "\r\n" written to standard error as a death test sees it: "\n" on
/// Windows, where GoogleTest reads what it captured as text.
extern const std::string captured_line_end;

/// Where the shared corpus of real archives lies; empty when absent.
std::string corpus_dir();
/// Where the archives of lhasa's test set lie in it; empty when absent.
std::string lhasa_corpus_dir();

/// A report that keeps only what the header reader tells of itself, as the
/// console report would print it, and passes over the rest: for tests that
/// call the reader themselves.
class ReaderMessages : public QuietReport {
  public:
    std::string printed;
    void header_broken() override { printed += "Header broken?"; }
    void level_unsupported(int level) override { printed += "header level " + std::to_string(level) + " is no support"; }
};
