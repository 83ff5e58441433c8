// The option switches.
#pragma once

#include "archive/archive.h"

/// The most files in work at once (--jobs), each a worker thread.
constexpr int MAX_JOBS = 64;

/// Each switch holds 0 (off), '1' (on) or the character typed after the
/// letter; each starts as the run does without it.
struct Options {
    char opt_all = 0;        // /A: keep every line; '2': list every header
    char opt_extdir = 0;     // /E: move into the class directory
    char opt_erase = 0;      // /I: cut dust of 1024 bytes or more too
    char opt_more = '1';     // /P: pause after every screenful
    char opt_time = '1';     // /T: set the newest entry stamp; '2': even in the future
    char opt_system = 0;     // /X, --any-system: a header of any system's attribute byte
    char opt_dry_run = 0;    // /N, --dry-run: change nothing, show what would be done
    char opt_recursive = 0;  // /S, --recursive: patterns and directories through the whole tree
    char opt_verify = 0;     // /V, --verify: check every entry's data
    char opt_salvage = 0;    // /R, --salvage: write what a broken archive still holds into a new file
    int opt_jobs = 1;        // /J, --jobs: files in work at once; 0 as many as there are processors
    bool opt_json = false;   // --json: one JSON object per file on standard output
    bool more_given = false;  // /P was given: otherwise it follows whether a person reads
    const char *opt_salvage_to = nullptr;  // --salvage-to DIR: the salvages' copies go below DIR (and /R is on)
    bool opt_null = false;   // --null: the names of --files-from are separated by NUL bytes, not line ends
    bool jobs_given = false;  // /J or --jobs was given (and not /J-)
    bool names_on_stdin = false;  // --files-from - reads the names from standard input
};
extern Options options;

/// An option begins with "/" and holds no second "/" (a path such as
/// /home/arc/a.lzh is a file argument); one of more than three characters
/// that names a file or a directory (/srv) is a path too.
bool is_option(const char *arg);

/// True for the long names of options (--json, --dry-run, ...): they are no files.
bool is_long_option(const char *arg);

/// Applies one option; next: the argument behind it (nullptr after the last).
/// Returns how many arguments it took: 2 for --jobs and the number behind it,
/// for --salvage-to and its directory and for --files-from and its list,
/// else 1 (also for a file argument, which it leaves alone). Ends the program
/// through show_usage for /H, /? and --help, with status 0 for --version, and
/// with status 255 and a word on standard error for any other argument that
/// begins with "--", and for a file argument that names no file and begins
/// with "-", is options run together (/N/V) or, as the first file argument,
/// is a command word of LHa or lhasa (t, xv).
int parse_option(const char *arg, const char *next);

/// The arguments that an option takes (as parse_option counts them), 0 for a
/// file argument.
int option_length(const char *arg, const char *next);

/// The list of names that the argument asks for (--files-from FILE or
/// --files-from=FILE: FILE, "-" for standard input), or nullptr.
const char *names_list(const char *arg, const char *next);

/// True when the arguments switch the option on: its letter (the last one
/// given counts) or its long name.
bool option_asked(int argc, char **argv, char letter, const char *long_name);

/// True when --version stands among the arguments, before any --help, /H or /?.
bool version_asked(int argc, char **argv);

/// "tamoz VERSION", then the banner, on standard output (json: on standard
/// error); exit status 0.
[[noreturn]] void show_version(bool json);

/// What the options ask of the check and repair of each file.
ArchiveOptions archive_options();

/// The files in work at once that the options ask for: 1 to MAX_JOBS.
int jobs_asked();

/// True when the run says on standard error, after the closing line, what
/// became of its files (/S, /V, /R, --jobs): the runs over many files.
bool counts_asked();

/// True in the modes a script uses (/V, /R, /N, --json): the exit status
/// tells what became of the files.
bool statuses_asked();

/// True when the run changes what names name as it goes: class moves (/E)
/// take names away and give them, salvages (/R) give them, in a real run.
bool names_change();

/// The usage text; exit status 255. additions: and what the program added,
/// for --help; exit status 0.
[[noreturn]] void show_usage(bool additions = false);
