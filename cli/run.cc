// The run loop: banner, the option pass, one turn per file argument, the count.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "cli/classes.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "platform/args.h"
#include "platform/console.h"

int lines_shown = 0, transacted = 0, processed = 0;

static const int lines_per_page = 20;

void page_check() {
    if (lines_shown > lines_per_page && options.opt_more) {
        console_printf("  --more--\n");
        console_wait_key();
        lines_shown = 0;
    }
}

// What the options ask of every file, taken once the options are parsed.
static ArchiveOptions for_each_file;

// Some file needed the user's attention (its result was -1).
static bool attention = false;

// One file: processed, its line ended, counted, and moved if so.
static void turn(const char *arg, bool found_by_walk, RunReport &report) {
    FileFacts facts;
    int rc = process_archive(arg, for_each_file, report, &facts);
    if (rc == -1) {
        lines_shown += 1 + report.line_end(false);
        attention = true;
    } else {
        bool line_open = rc == 0 && !options.opt_all;
        if (!line_open) ++lines_shown;
        lines_shown += report.line_end(line_open);
        if (rc == 1) ++transacted;
        // A read-only file is checked, never moved: the real run would not open it.
        if (!facts.read_only && move_to_class(arg, facts.id, found_by_walk, report)) ++lines_shown;
    }
    report.file_end(rc, selected_class ? *selected_class : nullptr);
    ++processed;
}

// A file that /S found is a turn of its own, with its page check.
static void found_in_tree(const char *path, void *report) {
    page_check();
    selected_class = nullptr;
    turn(path, true, *static_cast<RunReport *>(report));
}

// A directory below that /S could not read: said, and the walk goes on.
static void unreadable_in_tree(const char *path, void *) {
    console_flush();  // the lines before it come first
    fprintf(stderr, unreadable_directory_text, shown_file_name(path), fs_error_text());
}

int run(int argc, char **argv) {
    static DosReport dos;
    static JsonReport json;
    options.opt_json = option_asked(argc, argv, 0, "--json");  // decides the banner already
    RunReport &report = options.opt_json ? static_cast<RunReport &>(json) : dos;
    if (options.opt_json) console_keep_utf8();  // JSON is UTF-8 in any code page
    report.banner();
    if (argc < 2) show_usage();
    for (int i = 1; i < argc; ++i) parse_option(argv[i]);
    // Nobody reads pages in a file or a pipe, nor in JSON.
    if ((!options.more_given && !console_is_terminal()) || options.opt_json) options.opt_more = 0;
    for_each_file = archive_options();
    for (int i = 1; i < argc; ++i) {
        page_check();
        selected_class = nullptr;
        if (is_option(argv[i]) || is_long_option(argv[i])) continue;
        if (options.opt_recursive &&
            expand_tree(argv[i], options.opt_extdir ? class_heads() : nullptr, found_in_tree, unreadable_in_tree, &report) > 0)
            continue;
        turn(argv[i], false, report);
    }
    report.closing(transacted, processed);
    if (!console_flush()) {
        fprintf(stderr, "tamoz: the report could not be written: %s\n", strerror(errno));
        return 1;
    }
    return for_each_file.verify && attention ? 2 : 0;  // /V, and /R that checks as /V does
}
