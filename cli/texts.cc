#include "cli/texts.h"

#include <string.h>

const char tz_ignored_text[] =
    "tamoz: TZ=%s is not a zone this program reads, so nine hours east of UTC is used;"
    " leave TZ unset for the machine's own zone, or write it as letters, the hours west of UTC"
    " and a daylight name if any, such as UTC0 or CET-1CEST\n";

// The ./ in the hint works because an argument written that way no longer begins with two dashes.
const char unknown_long_option_text[] =
    "tamoz: %s is no option; the long options are %s (a file of that name is given as ./%s)\n";

const char mistyped_argument_text[] =
    "tamoz: %s names no file, and %s; a check that changes nothing is /N (--dry-run),"
    " a check of every entry's data /V (--verify)\n";

// unreadable_in_tree sizes its buffer as this format's length plus both strings. The two %s vanish
// in the output, which frees four bytes, and one of them holds the terminating zero. A further
// conversion needs its own length added there.
const char unreadable_directory_text[] = "tamoz: the directory %s cannot be read, so it was not walked: %s\n";

const char progress_text[] = "%d%% (%s of %s bytes)";

const char list_unreadable_text[] = "tamoz: the list of names %s cannot be read: %s\n";

const char list_failed_text[] = "tamoz: the list of names %s could not be read to its end: %s\n";

const char list_nul_text[] =
    "tamoz: the list of names %s holds a NUL byte, so the rest of it was not read: names that end in NUL bytes"
    " (find -print0) are read with --null\n";

const char list_long_name_text[] =
    "tamoz: a name in the list of names %s is longer than %s bytes, so it was passed over\n";

const char banner_text[] = "\nadjust LHa filesize <<< Tamoz >>> version2.1";  // then the credit

// 559 bytes; the Japanese parts are Shift_JIS.
const char usage_text_cp932[] =
    "\n"
    "\t Usage) TAMOZ [option] filename.LZH ... [option]\n"
    "\n"
    "\t exam.) TAMOZ /A *.LZH *.EXE  /I /P- /T- \n"
    "\n"
    "\toption) /A  display all filename        \x91S\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x95\\\x8E\xA6\n"
    "\t\t/E                              \x8Ag\x92\xA3\x8Eq\x94\xBB\x95\xCA\x82\xB5\x82\xC4\x8A" "edirectory\x82\xC9\x8Ai\x94[\n"
    "\t\t/I  erase \"over1KB dust\"        1024\x83o\x83" "C\x83g\x88\xC8\x8F\xE3\x82\xCC\x83S\x83~\x82\xE0\x8E\xE6\x82\xE8\x8F\x9C\x82\xAD\n"
    "\t\t/P  more              (default) 20\x8Ds\x82\xB2\x82\xC6\x82\xC9\x95\\\x8E\xA6\x92\xE2\x8E~\n"
    "\t\t/T  adjust time-stamp (default) \x83^\x83" "C\x83\x80\x83X\x83^\x83\x93\x83v\x82\xF0\x95\xE2\x90\xB3\n"
    "\t\t/T2 illigal time too            \x88\xD9\x8F\xED\x82\xC8\x83^\x83" "C\x83\x80\x83X\x83^\x83\x93\x83v\x82\xC5\x82\xE0\x95\xE2\x90\xB3\n"
    "\n"
    "\t\t\x8A" "e\x83I\x83v\x83V\x83\x87\x83\x93\x82\xCC\x8C\xE3\x82\xC9 - \x82\xDC\x82\xBD\x82\xCD 0 \x82\xF0\x82\xC2\x82\xAF\x82\xE9\x82\xC6\x96\xB3\x8C\xF8\x89\xBB\n"
    "\t\t\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xC6\x8D\xAC\x93\xAF\x82\xB7\x82\xE9\x82\xCC\x82\xC5 -A \x82\xCC\x97l\x82\xC9\x82\xCD\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\n"
    ;

// Only one of the two usage texts is shown in a run, so an edit here belongs in the code page 932
// bytes too.
const char usage_text_utf8[] =
    "\n"
    "\t Usage) TAMOZ [option] filename.LZH ... [option]\n"
    "\n"
    "\t exam.) TAMOZ /A *.LZH *.EXE  /I /P- /T- \n"
    "\n"
    "\toption) /A  display all filename        全ファイル名表示\n"
    "\t\t/E                              拡張子判別して各directoryに格納\n"
    "\t\t/I  erase \"over1KB dust\"        1024バイト以上のゴミも取り除く\n"
    "\t\t/P  more              (default) 20行ごとに表示停止\n"
    "\t\t/T  adjust time-stamp (default) タイムスタンプを補正\n"
    "\t\t/T2 illigal time too            異常なタイムスタンプでも補正\n"
    "\n"
    "\t\t各オプションの後に - または 0 をつけると無効化\n"
    "\t\tファイル名と混同するので -A の様には指定できません\n"
    ;

// What --help shows behind the usage text: what the program added to the
// DOS one, in the same columns.
const char help_additions_text[] =
    "\n"
    "\t added) /J  --jobs N                    N files at once (alone: all cores)\n"
    "\t\t/N  --dry-run                   change nothing, show what to do\n"
    "\t\t/R  --salvage                   rescue a broken archive into a new file\n"
    "\t\t--salvage-to DIR                /R, the new files below DIR\n"
    "\t\t/S  --recursive                 also every directory below\n"
    "\t\t/V  --verify                    check every entry's data\n"
    "\t\t/X  --any-system                archives of other systems, archivers\n"
    "\t\t--json                          JSON lines, for scripts\n"
    "\t\t--files-from LIST               also the files named in LIST (-: stdin)\n"
    "\t\t--null                          LIST's names end in NUL (find -print0)\n"
    "\t\t--version                       the version, then the banner\n"
    "\n"
    "\tchecks) -lh0- -lh1- -lh2- -lh3- -lh4- -lh5- -lh6- -lh7- -lhx-\n"
    "\t\tLHARK's -lh7-, -lhd- (a directory); with /X also\n"
    "\t\tLArc's -lzs- -lz4- -lz5- and PMarc's -pm0- -pm1- -pm2-\n"
    "\n"
    "\t exits) 0 done (and --help); with /V /R /N or --json: 0 every file fine,\n"
    "\t\t1 some file to look at, 2 some file damaged or broken;\n"
    "\t\t3 report not written or no memory, 255 usage (/H) or a mistyped argument\n"
    ;

// Starts false, so code page 932 is the choice until a codeset is set.
static bool utf8_codeset = false;

// Null counts as not UTF-8. The match is exact, case included: "utf8" sets the flag, "UTF8" clears
// it. Each call replaces the earlier answer.
void set_text_codeset(const char *codeset) {
    utf8_codeset = codeset && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
}

bool text_codeset_is_utf8() { return utf8_codeset; }

const char *usage_text() { return utf8_codeset ? usage_text_utf8 : usage_text_cp932; }

// The error must not be null, since strcmp reads it. "link" gives "a link is in the way".
const char *move_refusal_words(const char *error) {
    // Each row is a code, then its phrase. A code spelled differently by its sender would reach
    // the user raw.
    static const char *const words[][2] = {
        {"exists", "a file of that name is there"},
        {"outside", "the path leads out of it"},
        {"link", "a link is in the way"},
        {"changed", "the file was replaced meanwhile"},
        {"other-device", "it is on another device"},
        {"no-subdirectory", "the path's directory is not in it"},
    };
    for (const auto &w : words)
        if (strcmp(error, w[0]) == 0) return w[1];
    // This is the caller's own pointer, valid only as long as the caller's string.
    return error;
}

std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}
