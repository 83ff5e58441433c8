#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli/options.h"
#include "cli/texts.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tamoz_version.h"

Options options;

bool is_option(const char *arg) {
    if (arg[0] != '/' || strchr(arg + 1, '/')) return false;
    // No option is longer than three characters (/A2, /P-): a longer one that
    // names a file or a directory is a path (/srv, /home).
    return strlen(arg) <= 3 || !fs_name_taken(arg);
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// The switch's setting from the option's value character.
static char setting_of(const char *arg) {
    char value = arg[1] ? arg[2] : 0;
    return value == 0 ? '1' : value == '-' || value == '0' ? 0 : value;
}

// Every long name, and the switch it sets (nullptr: it acts itself).
static const struct {
    const char *name;
    char *setting;
} long_options[] = {
    {"--any-system", &options.opt_system},
    {"--dry-run", &options.opt_dry_run},
    {"--files-from", nullptr},
    {"--help", nullptr},
    {"--jobs", nullptr},
    {"--json", nullptr},
    {"--null", nullptr},
    {"--recursive", &options.opt_recursive},
    {"--salvage", &options.opt_salvage},
    {"--salvage-to", nullptr},
    {"--verify", &options.opt_verify},
    {"--version", nullptr},
};

// A count of files in work at once: digits alone, at most MAX_JOBS taken.
static bool is_count(const char *text) {
    if (!text || !*text) return false;
    for (const char *s = text; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

static int count_of(const char *digits) {
    long n = 0;
    for (const char *s = digits; *s && n <= MAX_JOBS; ++s) n = n * 10 + (*s - '0');
    return n < 1 ? 1 : n > MAX_JOBS ? MAX_JOBS : static_cast<int>(n);
}

bool is_long_option(const char *arg) {
    if (arg[0] != '-' || arg[1] != '-') return false;
    if (strncmp(arg, "--jobs=", 7) == 0) return is_count(arg + 7);
    if (strncmp(arg, "--salvage-to=", 13) == 0) return arg[13] != 0;
    if (strncmp(arg, "--files-from=", 13) == 0) return arg[13] != 0;
    for (const auto &o : long_options)
        if (strcmp(arg, o.name) == 0) return true;
    return false;
}

int option_length(const char *arg, const char *next) {
    if (strcmp(arg, "--jobs") == 0 && is_count(next)) return 2;
    if (strcmp(arg, "--salvage-to") == 0 && next) return 2;
    if (strcmp(arg, "--files-from") == 0 && next) return 2;
    return is_option(arg) || is_long_option(arg) ? 1 : 0;
}

const char *names_list(const char *arg, const char *next) {
    if (strncmp(arg, "--files-from=", 13) == 0 && arg[13]) return arg + 13;
    return strcmp(arg, "--files-from") == 0 ? next : nullptr;
}

// A mistyped long name must not let the run go on without it (a dry run
// turned into a real one): the run ends before any file is opened.
[[noreturn]] static void refuse_long_option(const char *arg) {
    std::string names;
    for (const auto &o : long_options) names += std::string(names.empty() ? "" : ", ") + o.name;
    console_flush();  // the banner first
    fprintf(stderr, unknown_long_option_text, arg, names.c_str(), arg);
    exit(255);
}

// The letters of the options, for options run together.
static const char option_letters[] = "AEHIJNPRSTVX?";

// /N/V, /R/S, /A2/I: options, each with its value if any, written without blanks.
static bool is_options_run_together(const char *arg) {
    if (arg[0] != '/' || !strchr(arg + 1, '/')) return false;
    for (const char *part = arg; *part;) {
        if (part[0] != '/' || !part[1] || !strchr(option_letters, upper(part[1]))) return false;
        part += 2;
        if (*part && *part != '/') ++part;  // its value
        if (*part && *part != '/') return false;
    }
    return true;
}

// A command of LHa or lhasa (a, x, e, l, v, t, p, d, u, m, c, f), alone or
// with a modifier or two of theirs: xv, vv, lq, x2.
static bool is_command_word(const char *arg) {
    static const char commands[] = "AXELVTPDUMCF", modifiers[] = "VQFINOTDZGE0123456789";
    size_t length = strlen(arg);
    if (length == 0 || length > 3 || !strchr(commands, upper(arg[0]))) return false;
    for (size_t i = 1; i < length; ++i)
        if (!strchr(modifiers, upper(arg[i]))) return false;
    return true;
}

// A file argument that names no file and looks like the way another tool is
// asked to check (-n, t a.lzh) or like options run together (/N/V) must not
// let the run go on as a real one: it ends before any file is opened.
static void refuse_mistyped(const char *arg, bool first) {
    const char *why = nullptr;
    if (arg[0] == '-') why = "tamoz's options begin with /, not -";
    else if (first && is_command_word(arg)) why = "tamoz takes no commands as LHa and lhasa do";
    else if (is_options_run_together(arg)) why = "options are given one by one";
    if (!why || fs_name_taken(arg)) return;
    std::string said = why;
    if (arg[0] == '/') {  // each on its own, as it should have been written
        said += " (";
        for (const char *c = arg; *c; ++c) {
            if (*c == '/' && c != arg) said += ' ';
            said += *c;
        }
        said += ")";
    }
    console_flush();  // the banner first
    fprintf(stderr, mistyped_argument_text, arg, said.c_str());
    exit(255);
}

static void illegal_option(const char *arg) {
    if (options.opt_json)
        fprintf(stderr, "\aIllegal option : %s\n", arg);
    else
        console_printf("\aIllegal option : %s\n", arg);
}

bool version_asked(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) return true;
        if (strcmp(argv[i], "--help") == 0 || (is_option(argv[i]) && (upper(argv[i][1]) == 'H' || argv[i][1] == '?')))
            return false;
    }
    return false;
}

void show_version(bool json) {
    // The version first, where GNU's programs give it, then the banner; with
    // --json standard output carries JSON alone.
    if (json) {
        fprintf(stderr, "tamoz %s\n%s  for %s\n", TAMOZ_VERSION, banner_text, platform_credit);
    } else {
        console_printf("tamoz %s\n%s  for %s\n", TAMOZ_VERSION, banner_text, platform_credit);
        console_flush();
    }
    exit(0);
}

// --help, --version, --json, --jobs and the long names of the switches.
static int parse_long_option(const char *arg, const char *next) {
    if (!is_long_option(arg)) refuse_long_option(arg);
    if (strcmp(arg, "--help") == 0) show_usage(true);
    if (strcmp(arg, "--version") == 0) show_version(options.opt_json);
    if (strcmp(arg, "--json") == 0) {
        options.opt_json = true;
        return 1;
    }
    if (strncmp(arg, "--jobs", 6) == 0) {  // alone: a job for every processor
        const char *count = arg[6] == '=' ? arg + 7 : is_count(next) ? next : nullptr;
        options.opt_jobs = count ? count_of(count) : 0;
        options.jobs_given = true;
        return option_length(arg, next);
    }
    if (strcmp(arg, "--null") == 0) {
        options.opt_null = true;
        return 1;
    }
    if (strncmp(arg, "--files-from", 12) == 0) {  // the list behind it, or after "="
        const char *list = names_list(arg, next);
        if (!list) {
            console_flush();
            fprintf(stderr, "tamoz: --files-from names the list of files to check, one a line (- for standard input):"
                            " --files-from FILE\n");
            exit(255);
        }
        if (strcmp(list, "-") == 0) options.names_on_stdin = true;
        return option_length(arg, next);
    }
    if (strncmp(arg, "--salvage-to", 12) == 0) {  // the directory behind it, or after "="
        const char *dir = arg[12] == '=' ? arg + 13 : next;
        if (!dir) {
            console_flush();
            fprintf(stderr, "tamoz: --salvage-to names the directory for the salvages' copies: --salvage-to DIR\n");
            exit(255);
        }
        options.opt_salvage_to = dir;
        options.opt_salvage = '1';
        return option_length(arg, next);
    }
    for (const auto &o : long_options)
        if (o.setting && strcmp(arg, o.name) == 0) *o.setting = '1';
    return 1;
}

// The first pass has met a file argument.
static bool file_argument_met = false;

int parse_option(const char *arg, const char *next) {
    if (arg[0] == '-' && arg[1] == '-') return parse_long_option(arg, next);
    if (!is_option(arg)) {
        refuse_mistyped(arg, !file_argument_met);
        file_argument_met = true;
        return 1;
    }
    char setting = setting_of(arg);
    switch (upper(arg[1])) {
    case 'A': options.opt_all = setting; break;
    case 'E': options.opt_extdir = setting; break;
    case 'I': options.opt_erase = setting; break;
    case 'J':  // a digit: that many jobs; - or 0: one; alone (or another value): one for every processor
        if (arg[2] && arg[3]) {  // /J12 would be one digit: --jobs 12 gives more
            illegal_option(arg);
            break;
        }
        options.opt_jobs = setting == 0 ? 1 : setting >= '1' && setting <= '9' ? setting - '0' : 0;
        options.jobs_given = setting != 0;
        break;
    case 'N': options.opt_dry_run = setting; break;
    case 'P':
        options.opt_more = setting;
        options.more_given = true;
        break;
    case 'R': options.opt_salvage = setting; break;
    case 'S': options.opt_recursive = setting; break;
    case 'T': options.opt_time = setting; break;
    case 'V': options.opt_verify = setting; break;
    case 'X': options.opt_system = setting; break;
    case 'H':
    case '?': show_usage();
    default: illegal_option(arg); break;
    }
    return 1;
}

bool option_asked(int argc, char **argv, char letter, const char *long_name) {
    bool on = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], long_name) == 0) on = true;
        else if (letter && is_option(argv[i]) && upper(argv[i][1]) == letter) on = setting_of(argv[i]) != 0;
    }
    return on;
}

ArchiveOptions archive_options() {
    ArchiveOptions a;
    a.erase = options.opt_erase != 0;
    a.time = !options.opt_time ? TIME_KEEP : options.opt_time == '2' ? TIME_SET_ANY : TIME_SET_PAST;
    a.any_system = options.opt_system != 0;
    a.dry_run = options.opt_dry_run != 0;
    // A salvage keeps what checks: it checks every entry's data as /V does.
    a.salvage = options.opt_salvage != 0;
    a.salvage_to = options.opt_salvage_to;
    a.verify = options.opt_verify != 0 || a.salvage;
    return a;
}

int jobs_asked() {
    int jobs = options.opt_jobs ? options.opt_jobs : processor_count();
    return jobs < 1 ? 1 : jobs > MAX_JOBS ? MAX_JOBS : jobs;
}

bool counts_asked() {
    return options.opt_recursive || options.opt_verify || options.opt_salvage || options.jobs_given;
}

bool statuses_asked() { return options.opt_verify || options.opt_salvage || options.opt_dry_run || options.opt_json; }

bool names_change() { return (options.opt_extdir || options.opt_salvage) && !options.opt_dry_run; }

void show_usage(bool additions) {
    const char *more = additions ? help_additions_text : "";
    if (options.opt_json) {  // standard output carries JSON alone
        fputs(usage_text(), stderr);
        fputs(more, stderr);
    } else {
        console_write(usage_text(), strlen(usage_text()));
        console_write(more, strlen(more));
        console_flush();
    }
    exit(additions ? 0 : 255);  // --help as GNU's programs; /H as the DOS program
}
