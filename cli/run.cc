// The run loop: banner, the option pass, one turn per file argument, the count.
#include <stdio.h>

#include "archive/archive.h"
#include "cli/classes.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "platform/console.h"

int lines_shown = 0, transacted = 0, processed = 0;

static const int lines_per_page = 20;

void page_check() {
    if (lines_shown > lines_per_page && options.opt_more) {
        printf("  --more--\n");
        console_wait_key();
        lines_shown = 0;
    }
}

int run(int argc, char **argv) {
    printf("%s", banner_text);
    if (argc < 2) show_usage();
    for (int i = 1; i < argc; ++i) parse_option(argv[i]);
    for (int i = 1; i < argc; ++i) {
        page_check();
        selected_class = nullptr;
        if (is_option(argv[i])) continue;
        int rc = process_archive(argv[i]);
        if (rc == -1) {
            printf("\n");
            ++lines_shown;
        } else {
            bool line_open = rc == 0 && !options.opt_all;
            if (line_open) {
                printf("\r");
            } else {
                ++lines_shown;
                printf("\n");
            }
            if (rc == 1) ++transacted;
            if (move_to_class(argv[i], line_open)) ++lines_shown;
        }
        ++processed;
    }
    printf("\t\t\t\t\ttransact/total : %2d / %2d\t\n", transacted, processed);
    fflush(stdout);
    return 0;
}
