// Standard output, keyboard, clock and locale over the Win32 console.
//
// Output is UTF-8 inside the program. To a console it goes through
// WriteConsoleW as UTF-16, so that it reads right in any console code page;
// redirected to a file or a pipe it is bytes with CRLF line ends, code page
// 932 when that is the ANSI code page and UTF-8 otherwise.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/wide_win32.h"

const char platform_credit[] = "Windows";

static HANDLE standard(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

static bool is_console(HANDLE h) {
    DWORD mode;
    return h && GetConsoleMode(h, &mode);
}

void console_guard_streams() {
    static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        if (!standard(which[fd])) {
            HANDLE null = CreateFileW(L"NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            if (null != INVALID_HANDLE_VALUE) SetStdHandle(which[fd], null);
        }
        // The C runtime's descriptor too, which stays unset when the process
        // was started without the handle.
        intptr_t h = _get_osfhandle(fd);
        if (h == -1 || h == -2) {
            int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (null >= 0 && null != fd) {
                _dup2(null, fd);
                _close(null);
            }
        }
    }
}

// Standard output as the console functions keep it.
enum OutputKind { OUTPUT_UNKNOWN, OUTPUT_CONSOLE, OUTPUT_UTF8, OUTPUT_CP932 };
static OutputKind kind = OUTPUT_UNKNOWN;
static std::string held;          // bytes for a file or pipe, not yet written
static char partial[4];           // the start of a UTF-8 sequence that the next write completes
static size_t partial_length = 0;
static bool lost = false;         // something written could not be written out
static int lost_errno = 0;        // why, in the C library's words
static std::wstring wide;         // reused: its memory is taken once
static const size_t held_limit = 1 << 16;

static bool keep_utf8 = false;    // redirected output is UTF-8 whatever the code page

static OutputKind output_kind() {
    if (kind == OUTPUT_UNKNOWN)
        kind = is_console(standard(STD_OUTPUT_HANDLE)) ? OUTPUT_CONSOLE
               : GetACP() == 932 && !keep_utf8          ? OUTPUT_CP932
                                                        : OUTPUT_UTF8;
    return kind;
}

void console_keep_utf8() {
    keep_utf8 = true;
    if (kind == OUTPUT_CP932) kind = OUTPUT_UTF8;
}

// A write that failed: kept for console_flush, with its reason as errno.
static void lose() {
    DWORD error = GetLastError();
    lost = true;
    lost_errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL   ? ENOSPC
                 : error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA       ? EPIPE
                 : error == ERROR_INVALID_HANDLE                              ? EBADF
                 : error == ERROR_ACCESS_DENIED                               ? EACCES
                                                                              : EIO;
}

static void write_held() {
    HANDLE out = standard(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < held.size()) {
        DWORD n = 0;
        DWORD chunk = held.size() - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(held.size() - done);
        if (!out || !WriteFile(out, held.data() + done, chunk, &n, nullptr) || n == 0) {
            lose();
            break;
        }
        done += n;
    }
    held.clear();
}

// UTF-16 of UTF-8 text; a byte that is no valid UTF-8 becomes U+FFFD.
static void widen(const char *text, size_t length) {
    wide.clear();
    if (length == 0) return;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return;
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), &wide[0], n);
}

// Whole UTF-8 sequences of text, to where standard output goes.
static void emit(const char *text, size_t length) {
    OutputKind k = output_kind();
    if (k == OUTPUT_CONSOLE) {
        console_clear_progress();
        widen(text, length);
        HANDLE out = standard(STD_OUTPUT_HANDLE);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD n = 0;
            DWORD chunk = wide.size() - done > 8192 ? 8192 : static_cast<DWORD>(wide.size() - done);
            if (!WriteConsoleW(out, wide.data() + done, chunk, &n, nullptr) || n == 0) {
                lose();
                break;
            }
            done += n;
        }
        return;
    }
    // Line ends as the DOS program wrote them.
    std::string lines;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') lines += '\r';
        lines += text[i];
    }
    if (k == OUTPUT_UTF8) {
        held += lines;
    } else {
        widen(lines.data(), lines.size());
        // What code page 932 cannot hold becomes "?", never a look-alike.
        int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
        if (n > 0) {
            size_t at = held.size();
            held.resize(at + static_cast<size_t>(n));
            WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &held[at], n,
                                nullptr, nullptr);
        }
    }
    if (held.size() >= held_limit) write_held();
}

// Length of the UTF-8 sequence that a lead byte begins; 1 for any other byte.
static size_t sequence_length(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

void console_write(const char *text, size_t length) {
    fflush(stdout);  // what went out through the C runtime comes first
    std::string joined;
    if (partial_length) {
        joined.assign(partial, partial_length);
        joined.append(text, length);
        text = joined.data();
        length = joined.size();
        partial_length = 0;
    }
    // A sequence cut at the end of this write waits for its other bytes.
    size_t whole = length;
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        unsigned char c = static_cast<unsigned char>(text[length - back]);
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xC0 && sequence_length(c) > back) whole = length - back;
        break;
    }
    emit(text, whole);
    partial_length = length - whole;
    memcpy(partial, text + whole, partial_length);
}

void console_printf(const char *format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        console_write(small, static_cast<size_t>(n));
        return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&large[0], large.size(), format, args);
    va_end(args);
    console_write(large.data(), static_cast<size_t>(n));
}

bool console_flush() {
    console_clear_progress();
    if (partial_length) {  // a sequence that never completed: shown as it is
        size_t length = partial_length;
        partial_length = 0;
        emit(partial, length);
    }
    if (!held.empty()) write_held();
    bool crt = fflush(stdout) == 0 && !ferror(stdout);
    if (lost) errno = lost_errno;  // for the caller's message
    return crt && !lost;
}

void console_setup() {
    if (console_is_terminal())
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool console_is_terminal() { return is_console(standard(STD_OUTPUT_HANDLE)); }

// Set by Ctrl-Break (and Ctrl-C, where the console still sends it) while the
// program waits for a key: an ordinary key then, never the end of the run.
static HANDLE break_pressed = nullptr;

static BOOL WINAPI on_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (break_pressed) SetEvent(break_pressed);
    return TRUE;
}

static bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL || key == VK_NUMLOCK ||
           key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

static void read_console_key(HANDLE in, DWORD saved_mode) {
    if (!SetConsoleMode(in, saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)))
        return;
    break_pressed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_break, TRUE);
    for (;;) {
        HANDLE waits[2] = {in, break_pressed};
        DWORD woke = WaitForMultipleObjects(break_pressed ? 2 : 1, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) break;  // Ctrl-Break, or an error: go on
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputW(in, &record, 1, &n) || n == 0) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    FlushConsoleInputBuffer(in);  // the key's release, keys typed ahead
    SetConsoleCtrlHandler(on_break, FALSE);
    if (break_pressed) CloseHandle(break_pressed);
    break_pressed = nullptr;
    SetConsoleMode(in, saved_mode);
}

void console_wait_key() {
    console_flush();
    HANDLE in = standard(STD_INPUT_HANDLE);
    DWORD mode;
    if (in && GetConsoleMode(in, &mode)) {
        read_console_key(in, mode);
        return;
    }
    char c;
    DWORD n;
    if (in) ReadFile(in, &c, 1, &n, nullptr);  // at the end of the input, or on an error, the run goes on
}

int64_t clock_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_of_filetime(static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

int64_t clock_elapsed_ms() { return static_cast<int64_t>(GetTickCount64()); }

// The progress line: where it begins on the screen and its length, so that
// it is cleared there, whatever the console makes of backspaces.
static COORD progress_at;
static DWORD progress_shown = 0;

bool console_can_show_progress() {
    HANDLE out = standard(STD_OUTPUT_HANDLE);
    return is_console(standard(STD_ERROR_HANDLE)) && !(out && GetFileType(out) == FILE_TYPE_PIPE);
}

int console_progress_room() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE err = standard(STD_ERROR_HANDLE);
    if (!err || !GetConsoleScreenBufferInfo(err, &info)) return 0;
    int column = progress_shown ? progress_at.X : info.dwCursorPosition.X;
    int room = info.dwSize.X - 1 - column;
    return room > 0 ? room : 0;
}

// Written over what was shown, blanks over what it showed beyond the new text.
void console_show_progress(const char *text) {
    HANDLE err = standard(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!err || !GetConsoleScreenBufferInfo(err, &info)) return;
    if (progress_shown) SetConsoleCursorPosition(err, progress_at);
    else progress_at = info.dwCursorPosition;
    std::wstring line(text, text + strlen(text));  // ASCII
    DWORD n = 0;
    WriteConsoleW(err, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    if (progress_shown > n) {
        COORD beyond = {static_cast<SHORT>(progress_at.X + n), progress_at.Y};
        DWORD blanked;
        FillConsoleOutputCharacterW(err, L' ', progress_shown - n, beyond, &blanked);
    }
    progress_shown = n;
}

void console_clear_progress() {
    if (!progress_shown) return;
    HANDLE err = standard(STD_ERROR_HANDLE);
    DWORD n;
    FillConsoleOutputCharacterW(err, L' ', progress_shown, progress_at, &n);
    SetConsoleCursorPosition(err, progress_at);
    progress_shown = 0;
}

int processor_count() {
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<int>(count) : 1;
}

const char *locale_setup() { return "UTF-8"; }
