// The option switches, the counters and the run loop.
#pragma once

/// Each switch holds 0 (off), '1' (on) or the character typed after the letter.
struct Options {
    char opt_all;     // /A: keep every line; '2': list every header
    char opt_extdir;  // /E: move into the class directory
    char opt_erase;   // /I: cut dust of 1024 bytes or more too
    char opt_more;    // /P: pause after every screenful
    char opt_time;    // /T: set the newest entry stamp; '2': even in the future
};
extern Options options;

extern int lines_shown, transacted, processed;

/// An option begins with "/" and holds no second "/" (a path such as
/// /home/arc/a.lzh is a file argument).
bool is_option(const char *arg);

/// Applies one option; ends the program through show_usage for /H, /? and
/// --help, and with status 0 for --version.
void parse_option(const char *arg);

[[noreturn]] void show_usage();

void page_check();

/// The whole run over the finished argument list; returns the exit status.
int run(int argc, char **argv);
