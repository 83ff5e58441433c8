// The least that any tool looking inside each file must do: per file open,
// fstat, one read of the first 4 KiB, close.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char block[4096];
    long total = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0) {
            ssize_t n = read(fd, block, sizeof block);
            if (n > 0) total += block[0];
        }
        close(fd);
    }
    printf("%ld\n", total);
    return 0;
}
