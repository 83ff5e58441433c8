// libFuzzer target: the whole per-file operation (locate, walk, list, trim,
// stamp) on the input, read from memory, shown by either report,
// directly or written down and told again as with --jobs. The input's last
// bytes pick the switches and the way names are shown, so that every output
// path is taken.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "archive/archive.h"
#include "cli/classes.h"
#include "cli/displays.h"
#include "cli/names.h"
#include "cli/options.h"
#include "platform/stamp.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) abort();
    load_time_zone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t pick = size ? data[size - 1] : 0;
    options.opt_all = pick & 1 ? '2' : 0;
    options.opt_erase = pick & 2 ? '1' : 0;
    options.opt_time = pick & 4 ? '2' : pick & 8 ? '1' : 0;
    options.opt_system = pick & 64 ? '1' : 0;
    options.opt_dry_run = pick & 128 ? '1' : 0;
    set_name_display(pick & 16, pick & 32);  // UTF-8 and terminal output of names
    // Both displays of the findings: the console report and, for an input
    // whose first byte is odd, the JSON report.
    static DosReport dos;
    static JsonReport json;
    RunReport &report = size && data[0] & 1 ? static_cast<RunReport &>(json) : dos;
    options.opt_verify = size > 1 && data[size - 2] & 1 ? '1' : 0;
    options.opt_salvage = size > 1 && data[size - 2] & 4 && options.opt_dry_run ? '1' : 0;  // what it would save
    static ArchiveContext context;
    FileHandle fh = fs_open_memory(data, static_cast<int64_t>(size));
    if (fh < 0) abort();
    FileFacts facts;
    ReportLog log;
    // As a worker of --jobs writes it down, and the printer tells it; or told at once.
    bool written_down = size > 1 && data[size - 2] & 2;
    ClassChoice choice(written_down ? static_cast<Report &>(log) : report);
    int result = process_open_archive(context, fh, "game.lzh", archive_options(), choice, &facts);
    if (written_down) replay_report(log.events, report);
    report.line_end(result == 0);
    report.file_end(result, facts, choice.head ? *choice.head : nullptr, outcome_of(facts, false));
    return 0;
}
