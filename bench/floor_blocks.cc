// For comparison in the sparse case: the least reading that any walk of an
// archive of level-0 entries must do, which is to read the aligned 4 KiB
// block that holds each header's fixed 22 bytes (and the next block when they
// run into it), never the entries' data.
//
//   bench_floor_blocks FILE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

namespace {

const long long kBlock = 4096;
unsigned char block[2 * kBlock];
long long held = -1;  // the position of the block in `block`, or -1

// Makes the header bytes [at, at + 22) available; returns their address, or
// nullptr at the end of the file.
const unsigned char *header_at(int fd, long long at) {
    long long first = at / kBlock * kBlock;
    if (first != held || at + 22 > held + kBlock) {
        ssize_t n = pread(fd, block, at + 22 > first + kBlock ? 2 * kBlock : kBlock, first);
        if (n <= at - first) return nullptr;
        held = first;
    }
    return block + (at - held);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    long long at = 0, headers = 0;
    while (const unsigned char *h = header_at(fd, at)) {
        if (h[0] == 0) break;
        uint32_t packed = h[7] | h[8] << 8 | h[9] << 16 | static_cast<uint32_t>(h[10]) << 24;
        at += 2 + h[0] + static_cast<long long>(packed);
        ++headers;
    }
    close(fd);
    printf("%lld headers\n", headers);
    return 0;
}
