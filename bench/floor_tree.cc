// Floor of a tree of archives: walk every directory with opendir and readdir
// and read the first 4 KiB of each file in it. With --safe, also what a tool
// that never opens a device, a FIFO or a read-only file must do: look at the
// name first (fstatat), and after the open see that it is the same file (fstat).
//
//   bench_floor_tree [--safe] DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char block[4096];
bool safe = false;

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
            struct stat named, opened;
            if (safe && (fstatat(dirfd(dir), e->d_name, &named, 0) != 0 || !S_ISREG(named.st_mode) ||
                         !(named.st_mode & S_IWUSR)))
                continue;
            int file = openat(dirfd(dir), e->d_name, (safe ? O_RDWR | O_NONBLOCK : O_RDONLY) | O_CLOEXEC);
            if (file >= 0) {
                if ((!safe || (fstat(file, &opened) == 0 && opened.st_ino == named.st_ino)) &&
                    read(file, block, sizeof block) > 0)
                    ++files;
                close(file);
            }
        }
    }
    closedir(dir);
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    safe = argc == 3 && strcmp(argv[1], "--safe") == 0;
    if (argc != 2 + safe) return 2;
    int fd = open(argv[argc - 1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    printf("%ld files\n", walk(fd));
    return 0;
}
