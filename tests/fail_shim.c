/* Loaded with LD_PRELOAD: makes the calls named in TAMOZ_FAIL (a comma list
   of ftruncate, futimens) fail with EIO, so that tests take the program's
   real failure paths. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int failing(const char *call) {
    const char *list = getenv("TAMOZ_FAIL");
    return list && strstr(list, call);
}

int ftruncate(int fd, off_t length) {
    if (failing("ftruncate")) {
        errno = EIO;
        return -1;
    }
    int (*real)(int, off_t);
    *(void **)(&real) = dlsym(RTLD_NEXT, "ftruncate");
    return real(fd, length);
}

int futimens(int fd, const struct timespec times[2]) {
    if (failing("futimens")) {
        errno = EIO;
        return -1;
    }
    int (*real)(int, const struct timespec *);
    *(void **)(&real) = dlsym(RTLD_NEXT, "futimens");
    return real(fd, times);
}
