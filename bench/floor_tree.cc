// Floor of a tree of archives: walk every directory with opendir and readdir
// and read the first 4 KiB of each file in it.
//
//   bench_floor_tree DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

char block[4096];

// Reads the first block of every file below the open directory `fd` (which it
// closes); returns the number of files read.
long walk(int fd) {
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    long files = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type == DT_DIR) {
            int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) files += walk(sub);
        } else if (e->d_type == DT_REG) {
            int file = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
            if (file >= 0) {
                if (read(file, block, sizeof block) > 0) ++files;
                close(file);
            }
        }
    }
    closedir(dir);
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    printf("%ld files\n", walk(fd));
    return 0;
}
