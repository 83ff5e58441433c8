// The console report: the file's name in 20 columns, where the archive was
// found, 26 columns for the dust, the stamp; the /A2 table; the closing count.
#include <stdio.h>
#include <string.h>

#include "cli/classes.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "platform/console.h"

void RunReport::header(int status, const HeaderInfo &h) {
    if (status == 0) select_class();
    row(status, h);
}

static bool listing() { return options.opt_all == '2'; }

void DosReport::file_begin(const char *name) {
    write_padded_file_name(name, 20);
}

// Fixed texts, written as they are.
static void say(const char *text) { console_write(text, strlen(text)); }

void DosReport::cannot_open() { say("   can't open     "); }

void DosReport::archive_found(int64_t start) {
    say(start == 128 ? "m  " : start != 0 ? "e  " : ":  ");
    if (listing())
        console_printf("\n STARTp DATAp  NEXTp  ORG    ARC  OsLvTy CRC EXT  DATE   TIME  \n"
                       " ------+------+------+------+------+---+----+---+------+------+\n");
}

void DosReport::header_broken() { console_printf("Header broken?"); }

void DosReport::level_unsupported(int level) { console_printf("header level %d is no support", level); }

void DosReport::row(int, const HeaderInfo &h) {
    if (!listing()) return;
    console_printf("%7lld%7lld%7lld%7lld%7lld %c%d%c %04X ", static_cast<long long>(h.startp),
                   static_cast<long long>(h.datap), static_cast<long long>(h.nextp),
                   static_cast<long long>(h.org_size), static_cast<long long>(h.arc_size),
                   static_cast<unsigned char>(shown_field_char(h.os_id)), h.level,
                   static_cast<unsigned char>(shown_field_char(h.method_char)), h.crc);
    write_padded_extension(h.ext, 3);  // as the name beside it is shown
    say(" ");
    print_stamp("%02ld%02ld%02ld %02ld%02ld%02ld ", h.stamp);
    console_printf("%2d:%s\n", h.name_len, h.name ? shown_entry_name(h.name) : "(null)");
}

void DosReport::broken(int status) { console_printf("broken file? (%d)", status); }

void DosReport::beyond_end() { console_printf("-? internal error or broken archive"); }

void DosReport::slow_step() { console_flush(); }

void DosReport::dust(DustAction action, int64_t size, int64_t end) {
    long long dust = size - end;
    switch (action) {
    case DUST_NONE: say("                          "); break;  // 26 blanks
    case DUST_CUT: console_printf("%8lld -%8lld =%6lld", static_cast<long long>(size), static_cast<long long>(end), dust); break;
    case DUST_KEPT_LARGE: console_printf("ish?  %6lld Bytes over   ", dust); break;
    case DUST_KEPT_ARCHIVE: console_printf("lzh?  %6lld Bytes over   ", dust); break;
    case DUST_KEPT_PROGRAM: console_printf("exe?  %6lld Bytes over   ", dust); break;
    case DUST_CUT_FAILED: console_printf("can't cut %6lld Bytes    ", dust); break;
    case DUST_KEPT_OTHER_ARCHIVE: console_printf("arc?  %6lld Bytes over   ", dust); break;
    case DUST_IN_CONTAINER: say("in ?  not a program       "); break;
    }
}

void DosReport::stamp(StampAction action, DosStamp newest) {
    switch (action) {
    case STAMP_SET: print_stamp("    %02ld-%02ld-%02ld %02ld:%02ld:%02ld ", newest); break;
    case STAMP_FUTURE: console_printf("   future timestamp !? "); break;
    case STAMP_FAILED: console_printf("   can't set timestamp "); break;
    case STAMP_UNCHANGED:
    case STAMP_OFF: break;
    }
}

void DosReport::banner() { console_printf("%s  for %s\n", banner_text, platform_credit); }

void DosReport::line_end(bool open) {
    line_open_ = open;
    say(open ? "\r" : "\n");
}

void DosReport::class_move(const char *head, const char *, const char *error) {
    if (error) return;
    if (line_open_) console_printf("\n");
    console_printf("\t\t\tmove to %s\n", head);
}

void DosReport::closing(int transacted, int processed) {
    console_printf("\t\t\t\t\ttransact/total : %2d / %2d\t\n", transacted, processed);
    if (options.opt_dry_run) console_printf("dry run (/N): nothing was changed\n");
}
