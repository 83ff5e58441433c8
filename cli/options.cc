#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/options.h"
#include "cli/texts.h"

Options options = {0, 0, 0, '1', '1'};

bool is_option(const char *arg) { return arg[0] == '/' && !strchr(arg + 1, '/'); }

void parse_option(const char *arg) {
    if (strcmp(arg, "--help") == 0) show_usage();
    if (strcmp(arg, "--version") == 0) {
        fflush(stdout);
        exit(0);
    }
    if (!is_option(arg)) return;
    char letter = arg[1] >= 'a' && arg[1] <= 'z' ? static_cast<char>(arg[1] - 0x20) : arg[1];
    char value = letter ? arg[2] : 0;
    char setting = value == 0 ? '1' : value == '-' || value == '0' ? 0 : value;
    switch (letter) {
    case 'A': options.opt_all = setting; break;
    case 'E': options.opt_extdir = setting; break;
    case 'I': options.opt_erase = setting; break;
    case 'P': options.opt_more = setting; break;
    case 'T': options.opt_time = setting; break;
    case 'H':
    case '?': show_usage();
    default: printf("\aIllegal option : %s\n", arg); break;
    }
}

void show_usage() {
    fputs(usage_text(), stdout);
    fflush(stdout);
    exit(255);
}
