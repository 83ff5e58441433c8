// The run loop: banner, the option pass, one turn per argument, the count.
#include "cli/run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/classes.h"
#include "cli/displays.h"
#include "cli/jobs.h"
#include "cli/lists.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "cli/turns.h"
#include "platform/args.h"
#include "platform/console.h"

// What the descents of /S are given: the run's turns and counts.
struct Descent {
    Turns *turns;
    Tally *tally;
};

// A file that /S found is a turn of its own, with its page check.
static void found_in_tree(const char *path, void *descent) {
    Turns &t = *static_cast<Descent *>(descent)->turns;
    t.page_check();
    t.file(path, true);
}

// A directory below that /S could not read: said on standard error, in its
// place among the files' lines, and the descent goes on; its files are not
// checked, as a file that cannot be opened.
static void unreadable_in_tree(const char *path, void *descent) {
    Descent &w = *static_cast<Descent *>(descent);
    std::string shown = shown_file_name(path), why = fs_error_text();
    std::string said(strlen(unreadable_directory_text) + shown.size() + why.size(), '\0');
    said.resize(static_cast<size_t>(snprintf(&said[0], said.size(), unreadable_directory_text, shown.c_str(), why.c_str())));
    w.turns->say(said.c_str());
    ++w.tally->directories_unread;
}

// The descent is about to read a directory that the turns before may have changed.
static void settle_tree(void *descent) { static_cast<Descent *>(descent)->turns->settle(); }

// A file named by an argument or a list: with /S a directory is descended (a
// pattern too, when it is an argument: a list's names are names, whatever
// their characters); an empty one is no file. Anything else is a file's turn.
static void name_turn(const char *name, bool from_list, Turns &turns, const TreeCalls &tree) {
    // The descent reads directories, where the class moves of the files
    // before it may have taken files away and their salvages put new ones.
    if (options.opt_recursive) {
        turns.settle();
        const char *const *avoided = options.opt_extdir ? class_heads() : nullptr;
        long found = from_list ? expand_directory(name, avoided, tree) : expand_tree(name, avoided, tree);
        // A pattern that matches nothing is a file's name, as without /S.
        if (found > 0 || (found == 0 && (from_list || !holds_wildcard(name)))) return;
    }
    turns.file(name, false);
}

// Every name of a list, each a turn of its own, and what is said about the
// list in its place. A list not read to its end counts as a file that
// cannot be opened.
static void list_turns(NameList &list, Turns &turns, const TreeCalls &tree, Tally &tally) {
    std::string name;
    for (;;) {
        ListItem item = list.next(name);
        if (item == LIST_END) return;
        turns.page_check();
        if (item == LIST_NAME) {
            name_turn(name.c_str(), true, turns, tree);
            continue;
        }
        turns.say(list.said().c_str());
        if (item == LIST_FAILED) {
            ++tally.lists_unread;
            return;
        }
    }
}

// "1 file", "3 files".
static std::string counted(long n, const char *one, const char *more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

// After the closing line, of a run over many files: what became of them, on
// standard error (standard output keeps the report as it was).
static void say_counts(const Tally &tally) {
    const long *o = tally.outcomes;
    std::string said = "tamoz: " + counted(tally.processed, "file", "files") + ": " + std::to_string(o[OUTCOME_CHANGED]) +
                       " cut or stamped, " + std::to_string(o[OUTCOME_FINE]) + " fine";
    if (o[OUTCOME_NO_ARCHIVE]) said += ", " + std::to_string(o[OUTCOME_NO_ARCHIVE]) + " without an archive";
    said += ", " + std::to_string(o[OUTCOME_DAMAGED]) + " damaged, " + std::to_string(o[OUTCOME_SALVAGED]) +
            " salvaged, " + std::to_string(o[OUTCOME_LOOK]) + " to look at";
    if (o[OUTCOME_LOOK] && !options.opt_all && !options.opt_json) said += " (/A shows them)";
    if (tally.only_any_system)
        said += "; " + std::to_string(tally.only_any_system) +
                (tally.only_any_system == 1 ? " holds an archive" : " hold archives") + " that only /X reads";
    if (tally.directories_unread)
        said += "; " + counted(tally.directories_unread, "directory", "directories") + " could not be read";
    if (tally.lists_unread)
        said += "; " + counted(tally.lists_unread, "list", "lists") + " of names could not be read to the end";
    said += "\n";
    fputs(said.c_str(), stderr);
}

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
    // Nobody reads pages in a file or a pipe, nor in JSON; and a key read
    // from standard input would be a byte of the names there.
    if ((!options.more_given && !console_is_terminal()) || options.opt_json || options.names_on_stdin)
        options.opt_more = 0;
    // Every list is opened before any file is: a list that cannot be read
    // ends the run as a mistyped argument does.
    std::vector<std::unique_ptr<NameList>> lists;
    for (int i = 1; i < argc; ++i) {
        if (const char *list = names_list(argv[i], argv[i + 1])) {
            lists.push_back(std::make_unique<NameList>(list, options.opt_null));
            if (lists.back()->failed()) {
                console_flush();  // the banner first
                fputs(lists.back()->said().c_str(), stderr);
                return 255;
            }
        }
        if (int length = option_length(argv[i], argv[i + 1])) i += length - 1;
    }
    const ArchiveOptions for_each_file = archive_options();
    Tally tally;
    int jobs = jobs_asked();
    std::unique_ptr<Turns> turns = jobs > 1 ? many_jobs(jobs, names_change(), tally, for_each_file, report) : nullptr;
    if (!turns) turns = one_job(tally, for_each_file, report);
    Descent descent = {turns.get(), &tally};
    TreeCalls tree = {found_in_tree, unreadable_in_tree, settle_tree, &descent};
    size_t next_list = 0;
    for (int i = 1; i < argc; ++i) {
        turns->page_check();
        if (int length = option_length(argv[i], argv[i + 1])) {
            if (names_list(argv[i], argv[i + 1])) list_turns(*lists[next_list++], *turns, tree, tally);
            i += length - 1;
            continue;
        }
        name_turn(argv[i], false, *turns, tree);
    }
    turns->finish();
    // Files left unchecked: as files that cannot be opened.
    if ((tally.directories_unread || tally.lists_unread) && tally.status < 1) tally.status = 1;
    report.closing(tally);
    bool written = console_flush();
    int error = errno;
    if (counts_asked()) say_counts(tally);
    if (!written) {
        fprintf(stderr, "tamoz: the report could not be written: %s\n", strerror(error));
        return 3;
    }
    return statuses_asked() ? tally.status : 0;
}
