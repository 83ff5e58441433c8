// Standard output, keyboard, clock and locale over POSIX.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

const char platform_credit[] = "POSIX systems";

void console_guard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {  // cannot happen while the lower ones are open; kept safe anyway
            dup2(null, fd);
            close(null);
        }
    }
}

// Output to a file or a pipe is gathered here and handed to stdio in large
// pieces: a report is many short writes, and every stdio call locks the
// stream. On a terminal (and before console_setup) every write goes through.
static char pending[16384];
static size_t pending_length = 0;
static bool write_through = true;

static void pass_on() {
    if (pending_length) fwrite(pending, 1, pending_length, stdout);
    pending_length = 0;
}

// The columns from the start of the terminal's line to where the writes to
// standard output left the cursor, counted from what was written since the
// last line end or carriage return: a tab to the next multiple of 8, and
// every other byte that shows as one column, which in every character set
// the program writes is never fewer than the columns the text takes. So the
// count is the cursor's column or more.
static long out_column = 0;

static void count_columns(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') out_column = 0;
        else if (c == '\t') out_column = (out_column / 8 + 1) * 8;
        else if (c >= 0x20 && c != 0x7F) ++out_column;
    }
}

// Writes through to the terminal, over the progress line.
static void write_through_now(const char *text, size_t length) {
    console_clear_progress();
    fwrite(text, 1, length, stdout);
    count_columns(text, length);
}

void console_setup() {
    write_through = console_is_terminal();
    if (write_through) {
        setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        setvbuf(stdout, nullptr, _IOFBF, 0);  // pieces as large as pending go through stdio's buffer at once
        atexit(pass_on);  // before stdio writes out its own buffer at the exit
    }
}

bool console_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void console_printf(const char *format, ...) {
    va_list args;
    if (!write_through) {
        size_t room = sizeof pending - pending_length;
        va_start(args, format);
        int n = vsnprintf(pending + pending_length, room, format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < room) {
            pending_length += static_cast<size_t>(n);
            return;
        }
        pass_on();  // what did not fit goes straight to stdio, behind what was gathered
        va_start(args, format);
        vfprintf(stdout, format, args);
        va_end(args);
        return;
    }
    char small[1024];
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        write_through_now(small, static_cast<size_t>(n));
        return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&large[0], large.size(), format, args);
    va_end(args);
    write_through_now(large.data(), static_cast<size_t>(n));
}

void console_write(const char *text, size_t length) {
    if (!write_through && length <= sizeof pending - pending_length) {
        memcpy(pending + pending_length, text, length);
        pending_length += length;
        return;
    }
    pass_on();
    if (write_through) write_through_now(text, length);
    else fwrite(text, 1, length, stdout);
}

bool console_flush() {
    console_clear_progress();
    pass_on();
    return fflush(stdout) == 0 && !ferror(stdout);
}

void console_keep_utf8() {}  // the bytes are written as they are

static void read_one_byte(int fd) {
    char c;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

// The terminal's settings while a key is awaited, for the signal handler.
static int waiting_tty = -1;
static struct termios saved_settings;
static const int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

static void restore_and_end(int sig) {
    if (waiting_tty >= 0) tcsetattr(waiting_tty, TCSANOW, &saved_settings);
    signal(sig, SIG_DFL);
    raise(sig);
}

void console_wait_key() {
    console_flush();
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        if (tcgetattr(tty, &saved_settings) == 0) {
            struct termios raw = saved_settings;
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            struct sigaction ending = {}, before[sizeof ending_signals / sizeof *ending_signals];
            ending.sa_handler = restore_and_end;
            sigemptyset(&ending.sa_mask);
            waiting_tty = tty;
            for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i)
                sigaction(ending_signals[i], &ending, &before[i]);
            if (tcsetattr(tty, TCSANOW, &raw) == 0) {
                read_one_byte(tty);
                tcflush(tty, TCIFLUSH);  // the rest of an arrow key's sequence, keys typed ahead
                tcsetattr(tty, TCSANOW, &saved_settings);
                for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i)
                    sigaction(ending_signals[i], &before[i], nullptr);
                waiting_tty = -1;
                close(tty);
                return;
            }
            for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i)
                sigaction(ending_signals[i], &before[i], nullptr);
            waiting_tty = -1;
        }
        close(tty);
    }
    read_one_byte(STDIN_FILENO);
}

int64_t clock_now() { return static_cast<int64_t>(time(nullptr)); }

int64_t clock_elapsed_ms() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The progress line is written at the cursor and cleared by going back over
// it with backspaces and blanks: no escape sequence, which some terminals
// would show as text. It never reaches the last column (room), where a
// backspace would find the line wrapped, or pending to wrap.
static std::string progress_shown;  // as it stands on the screen

bool console_can_show_progress() {
    const char *term = getenv("TERM");
    struct stat out;
    bool piped = fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
    return isatty(STDERR_FILENO) == 1 && !(term && strcmp(term, "dumb") == 0) && !piped;
}

// True when standard output writes to standard error's terminal: its line is
// the one the progress line joins.
static bool output_shares_terminal() {
    static int shares = -1;
    if (shares < 0) {
        struct stat out, err;
        shares = isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                 out.st_rdev == err.st_rdev;
    }
    return shares == 1;
}

int console_progress_room() {
    if (!console_can_show_progress()) return 0;
    struct winsize size;
    long width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    long room = width - 1 - (output_shares_terminal() ? out_column : 0);
    return room > 0 ? static_cast<int>(room) : 0;
}

static void write_error(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void console_show_progress(const char *text) {
    // Back to the first character that changes, the new ones over it, and
    // blanks over what the last one showed beyond the new one.
    size_t length = strlen(text), same = 0;
    while (same < length && same < progress_shown.size() && text[same] == progress_shown[same]) ++same;
    std::string bytes(progress_shown.size() - same, '\b');
    bytes.append(text + same, length - same);
    if (progress_shown.size() > length) {
        bytes.append(progress_shown.size() - length, ' ');
        bytes.append(progress_shown.size() - length, '\b');
    }
    write_error(bytes);
    progress_shown.assign(text, length);
}

void console_clear_progress() {
    if (progress_shown.empty()) return;
    size_t length = progress_shown.size();
    std::string bytes(length, '\b');
    bytes.append(length, ' ');
    bytes.append(length, '\b');
    progress_shown.clear();
    write_error(bytes);
}

int processor_count() {
#ifdef CPU_COUNT
    cpu_set_t usable;  // those this process may run on, where the system tells them
    if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) return CPU_COUNT(&usable);
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

const char *locale_setup() {
    setlocale(LC_CTYPE, "");
    return nl_langinfo(CODESET);
}
