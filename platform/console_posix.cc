// Standard output, keyboard, clock and locale over POSIX.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

void console_guard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) close(null);
    }
}

void console_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void console_write(const char *text, size_t length) { fwrite(text, 1, length, stdout); }

bool console_flush() { return fflush(stdout) == 0 && !ferror(stdout); }

void console_setup() {
    if (console_is_terminal())
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool console_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

static void read_one_byte(int fd) {
    char c;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

void console_wait_key() {
    fflush(stdout);
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        struct termios saved;
        if (tcgetattr(tty, &saved) == 0) {
            struct termios raw = saved;
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(tty, TCSANOW, &raw) == 0) {
                read_one_byte(tty);
                tcsetattr(tty, TCSANOW, &saved);
                close(tty);
                return;
            }
        }
        close(tty);
    }
    read_one_byte(STDIN_FILENO);
}

int64_t clock_now() { return static_cast<int64_t>(time(nullptr)); }

const char *locale_setup() {
    setlocale(LC_CTYPE, "");
    return nl_langinfo(CODESET);
}
