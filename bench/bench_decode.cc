// Decodes every entry of the archives given, through the file layer and
// check_entry as the program's check does, and prints one verdict per entry:
//
//   bench_decode FILE ...
//
// "NAME: ok", or "NAME: crc|short|malformed|long|not-checked|none DETAIL".
// Exit status 0 when every entry checks (or has nothing to check), 1 when
// one does not, 2 when a file cannot be opened or its headers are broken.
#include <stdio.h>
#include <string.h>

#include "archive/archive.h"

namespace {

// The reader's working memory, as a thread of the program has it.
ArchiveContext context;

const char *check_name(DataCheck c) {
    switch (c) {
    case DATA_OK: return "ok";
    case DATA_CRC: return "crc";
    case DATA_SHORT: return "short";
    case DATA_MALFORMED: return "malformed";
    case DATA_LONG: return "long";
    case DATA_NOT_CHECKED: return "not-checked";
    case DATA_NONE: return "none";
    }
    return "?";
}

}  // namespace

int main(int argc, char **argv) {
    Decoder *decoder = decoder_new();
    if (!decoder) {
        fprintf(stderr, "out of memory\n");
        return 2;
    }
    ArchiveOptions options;
    options.any_system = true;
    options.dry_run = true;
    QuietReport report;  // the header reader tells its findings; here nobody listens
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        FileHandle fh = fs_open(argv[i], false);
        if (fh < 0) {
            printf("%s: can't open\n", argv[i]);
            status = 2;
            continue;
        }
        int64_t start = find_archive_start(context, fh, options.any_system);
        if (start < 0) {
            printf("%s: no archive\n", argv[i]);
            status = 2;
            fs_close(fh);
            continue;
        }
        fs_seek(fh, start, FS_SET);
        for (;;) {
            int got = static_cast<signed char>(read_header(context, fh, options, report));
            if (got == 1) break;
            if (got != 0) {
                printf("%s: broken header (%d)\n", argv[i], got);
                status = 2;
                break;
            }
            char name[256];
            snprintf(name, sizeof name, "%s", context.header.name ? context.header.name : "");
            DataResult r = check_entry(fh, context.header, *decoder);
            printf("%s: %s%s%s\n", name, check_name(r.check), r.detail[0] ? " " : "", r.detail);
            if (r.check != DATA_OK && r.check != DATA_NONE && status == 0) status = 1;
        }
        fs_close(fh);
    }
    decoder_free(decoder);
    return status;
}
