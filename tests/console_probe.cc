// Writes its arguments through the console functions, for the console tests:
//   console_probe whole TEXT...   each TEXT with one console_write
//   console_probe bytes TEXT...   each byte of each TEXT with a console_write of its own
//   console_probe progress LINE SHOWN... TEXT
//                                 LINE, then each SHOWN as the progress line in
//                                 place of the one before, a wait for a line of input,
//                                 and TEXT (which clears the progress)
// then "[N|end]\n" through console_printf and a flush; exit status 1 when
// the flush reports lost output.
#include <stdio.h>
#include <string.h>

#include "platform/console.h"

int main(int argc, char **argv) {
    console_guard_streams();
    if (argc > 3 && strcmp(argv[1], "progress") == 0) {
        console_write(argv[2], strlen(argv[2]));
        for (int i = 3; i < argc - 1; ++i) console_show_progress(argv[i]);
        fgetc(stdin);  // the line typed in: the progress stays on the screen meanwhile
        console_write(argv[argc - 1], strlen(argv[argc - 1]));
        console_printf("[%d|%s]\n", argc - 2, "end");
        return console_flush() ? 0 : 1;
    }
    bool bytewise = argc > 1 && strcmp(argv[1], "bytes") == 0;
    for (int i = 2; i < argc; ++i) {
        size_t length = strlen(argv[i]);
        if (!bytewise) console_write(argv[i], length);
        for (size_t k = 0; bytewise && k < length; ++k) console_write(argv[i] + k, 1);
    }
    console_printf("[%d|%s]\n", argc - 2, "end");
    return console_flush() ? 0 : 1;
}
