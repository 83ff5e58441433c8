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
#include <termios.h>
#include <time.h>
#include <unistd.h>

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
    }
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
}

void console_write(const char *text, size_t length) {
    if (!write_through && length <= sizeof pending - pending_length) {
        memcpy(pending + pending_length, text, length);
        pending_length += length;
        return;
    }
    pass_on();
    fwrite(text, 1, length, stdout);
}

bool console_flush() {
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
