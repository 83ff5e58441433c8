// Floor of many small archives: the least a tool must do, done safely, to
// check each file and cut the dust off the ones that carry it. Per file: stat
// the name, open it for reading and writing, fstat, read the first 4 KiB; for
// a file to be cut, fstat again (to see that it did not change), ftruncate
// to the given length and give the file back its times (a cut that sets no
// time stamp, as with /T-, keeps the file's date); close.
//
//   bench_floor_files [=LENGTH] FILE ...
//
// "=LENGTH" says that the next file is cut to LENGTH bytes. The archives are
// smaller than 4 KiB, so the one read holds every header.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char block[4096];
    long files = 0, cut = 0;
    long long cut_to = -1;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '=') {
            cut_to = strtoll(argv[i] + 1, nullptr, 10);
            continue;
        }
        struct stat named, opened;
        if (stat(argv[i], &named) == 0 && S_ISREG(named.st_mode)) {
            int fd = open(argv[i], O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                if (fstat(fd, &opened) == 0 && read(fd, block, sizeof block) > 0) {
                    ++files;
                    if (cut_to >= 0 && fstat(fd, &opened) == 0 && ftruncate(fd, cut_to) == 0) {
                        struct timespec times[2] = {opened.st_atim, opened.st_mtim};
                        if (futimens(fd, times) == 0) ++cut;
                    }
                }
                close(fd);
            }
        }
        cut_to = -1;
    }
    printf("%ld files, %ld cut\n", files, cut);
    return 0;
}
