#include <stdio.h>
#include <stdlib.h>

#include "cli/names.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/texts.h"
#include "platform/args.h"
#include "platform/console.h"
#include "platform/stamp.h"

int main(int argc, char **argv) {
    console_guard_streams();  // before any file is opened: none may become standard output
    const char *codeset = locale_setup();
    load_lead_bytes(codeset);
    set_text_codeset(codeset);
    // With /S the patterns are matched in the whole tree as the run goes.
    ArgList list = expand_arguments(argc, argv, !option_asked(argc, argv, 'S', "--recursive"));
    console_setup();
    set_name_display(text_codeset_is_utf8(), console_is_terminal());
    if (version_asked(list.count, list.args)) show_version(option_asked(list.count, list.args, 0, "--json"));
    load_time_zone();
    if (tz_ignored)
        fprintf(stderr, tz_ignored_text, getenv("TZ"));
    return run(list.count, list.args);
}
