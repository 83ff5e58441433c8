// Floor of one big archive: the least any tool must do to look at every
// header of a file that is all headers, which is to read the whole file once,
// from start to end, in reads of 64 KiB.
//
//   bench_floor_read FILE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    static char block[65536];
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    long long total = 0;
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) total += n;
    close(fd);
    printf("%lld\n", total);
    return n < 0 ? 1 : 0;
}
