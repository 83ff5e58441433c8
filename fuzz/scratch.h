// The scratch file both fuzz targets write each input to: in memory where
// /dev/shm exists, else in /tmp.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

inline std::string make_scratch_file() {
    char in_memory[] = "/dev/shm/tamoz-fuzz-XXXXXX", on_disk[] = "/tmp/tamoz-fuzz-XXXXXX";
    char *name = in_memory;
    int fd = mkstemp(name);
    if (fd < 0) fd = mkstemp(name = on_disk);
    if (fd < 0) abort();
    close(fd);
    return name;
}

inline void write_scratch_file(const std::string &scratch, const uint8_t *data, size_t size) {
    int fd = open(scratch.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);
}
