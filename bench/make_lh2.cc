// Writes the -lh2- stream of a file, made by the tests' encoder (no archiver
// here writes -lh2-), for the benchmark's case of LHarc's methods:
//
//   bench_make_lh2 IN OUT
#include <stdio.h>

#include <string>

#include "tests/lh2_encoder.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_make_lh2 IN OUT\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    std::string data;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) data.append(buffer, n);
    fclose(in);
    std::string stream = lh2::encode(data);
    FILE *out = fopen(argv[2], "wb");
    if (!out || fwrite(stream.data(), 1, stream.size(), out) != stream.size() || fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
