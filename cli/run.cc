// The run loop: banner, the option pass, one turn per argument, the count.
#include "cli/run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "cli/classes.h"
#include "cli/jobs.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "cli/turns.h"
#include "platform/args.h"
#include "platform/console.h"

// A file that /S found is a turn of its own, with its page check.
static void found_in_tree(const char *path, void *turns) {
    Turns &t = *static_cast<Turns *>(turns);
    t.page_check();
    t.file(path, true);
}

// A directory below that /S could not read: said on standard error, in its
// place among the files' lines, and the walk goes on.
static void unreadable_in_tree(const char *path, void *turns) {
    std::string shown = shown_file_name(path), why = fs_error_text();
    std::string said(strlen(unreadable_directory_text) + shown.size() + why.size(), '\0');
    said.resize(static_cast<size_t>(snprintf(&said[0], said.size(), unreadable_directory_text, shown.c_str(), why.c_str())));
    static_cast<Turns *>(turns)->say(said.c_str());
}

// The walk is about to read a directory that the turns before may have changed.
static void settle_tree(void *turns) { static_cast<Turns *>(turns)->settle(); }

int run(int argc, char **argv) {
    DosReport dos;
    JsonReport json;
    options.opt_json = option_asked(argc, argv, 0, "--json");  // decides the banner already
    RunReport &report = options.opt_json ? static_cast<RunReport &>(json) : dos;
    if (options.opt_json) console_keep_utf8();  // JSON is UTF-8 in any code page
    report.banner();
    if (argc < 2) show_usage();
    for (int i = 1; i < argc; i += parse_option(argv[i], argv[i + 1])) {
    }
    // Nobody reads pages in a file or a pipe, nor in JSON.
    if ((!options.more_given && !console_is_terminal()) || options.opt_json) options.opt_more = 0;
    const ArchiveOptions for_each_file = archive_options();
    Tally tally;
    int jobs = jobs_asked();
    std::unique_ptr<Turns> turns = jobs > 1 ? many_jobs(jobs, names_change(), tally, for_each_file, report) : nullptr;
    if (!turns) turns = one_job(tally, for_each_file, report);
    TreeCalls tree = {found_in_tree, unreadable_in_tree, settle_tree, turns.get()};
    for (int i = 1; i < argc; ++i) {
        turns->page_check();
        if (int length = option_length(argv[i], argv[i + 1])) {
            i += length - 1;
            continue;
        }
        // A walk reads directories, where the class moves of the files
        // before it may have taken files away and their salvages put new ones.
        if (options.opt_recursive) {
            turns->settle();
            if (expand_tree(argv[i], options.opt_extdir ? class_heads() : nullptr, tree) > 0) continue;
        }
        turns->file(argv[i], false);
    }
    turns->finish();
    report.closing(tally.transacted, tally.processed);
    if (!console_flush()) {
        fprintf(stderr, "tamoz: the report could not be written: %s\n", strerror(errno));
        return 1;
    }
    return for_each_file.verify && tally.attention ? 2 : 0;  // /V, and /R that checks as /V does
}
