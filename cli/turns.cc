// What every turn of a run does, with one job or with many, and the turns of one job.
#include "cli/turns.h"

#include <stdio.h>

#include "cli/classes.h"
#include "cli/displays.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "platform/console.h"

static const int lines_per_page = 20;

FileOutcome process_file(ArchiveContext &c, const char *path, const ArchiveOptions &options, Report &report) {
    FileOutcome outcome;
    ClassChoice choice(report);
    outcome.rc = process_archive(c, path, options, choice, &outcome.facts);
    outcome.head = choice.head;
    return outcome;
}

void page_check(Tally &tally) {
    if (tally.lines_shown > lines_per_page && options.opt_more) {
        console_printf("  --more--\n");
        console_wait_key();
        tally.lines_shown = 0;
    }
}

void end_turn(Tally &tally, const char *path, bool by_descent, const FileOutcome &outcome, RunReport &display) {
    console_clear_progress();  // the file's work is done (also where standard output is no terminal)
    int rc = outcome.rc;
    bool not_moved = false;
    if (rc == -1) {
        tally.lines_shown += 1 + display.line_end(false);
    } else {
        bool line_open = rc == 0 && !options.opt_all;
        if (!line_open) ++tally.lines_shown;
        tally.lines_shown += display.line_end(line_open);
        if (rc == 1) ++tally.transacted;
        // A read-only file is checked, never moved: the real run would not open it.
        if (!outcome.facts.read_only &&
            move_to_class(path, outcome.facts.id, outcome.head, by_descent, display, &not_moved))
            ++tally.lines_shown;
    }
    Outcome judged = outcome_of(outcome.facts, not_moved);
    display.file_end(rc, outcome.facts, outcome.head ? *outcome.head : nullptr, judged);
    ++tally.processed;
    ++tally.outcomes[judged];
    if (outcome.facts.only_any_system) ++tally.only_any_system;
    if (tally.status < outcome_status(judged)) tally.status = outcome_status(judged);
}

void say_now(const char *text) {
    console_flush();  // the lines before it come first
    fputs(text, stderr);
}

namespace {

class OneJob : public Turns {
  public:
    OneJob(Tally &tally, const ArchiveOptions &options, RunReport &display)
        : tally_(tally), options_(options), display_(display) {
        if (progress_wanted()) {
            context_.on_reads = note_reads;
            context_.reads_data = this;
        }
    }
    void page_check() override { ::page_check(tally_); }
    void file(const char *path, bool by_descent) override {
        clock_.start();
        end_turn(tally_, path, by_descent, process_file(context_, path, options_, display_), display_);
    }
    void say(const char *text) override { say_now(text); }
    void settle() override {}  // every turn has ended as it came
    void finish() override {}

  private:
    // The reads of the file in work have come this far: shown behind its line so far.
    static void note_reads(void *job, int64_t position, int64_t size) {
        if (static_cast<OneJob *>(job)->clock_.due()) show_progress(position, size);
    }

    Tally &tally_;
    const ArchiveOptions options_;
    RunReport &display_;
    ArchiveContext context_;
    ProgressClock clock_;  // of the file in work
};

}  // namespace

std::unique_ptr<Turns> one_job(Tally &tally, const ArchiveOptions &options, RunReport &display) {
    return std::make_unique<OneJob>(tally, options, display);
}
