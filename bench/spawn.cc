// Runs one command and prints what it cost: "seconds kib status user system".
//
//   bench_spawn [-o FILE] command [argument ...]
//
// The command's standard input is /dev/null; its standard output goes to FILE
// (made anew) or to /dev/null; its standard error to /dev/null. seconds is the
// wall time from just before the spawn to the end of the wait; kib is the
// command's peak resident memory (ru_maxrss); status is its exit status, or
// 128 plus the signal that ended it; user and system are its processor times
// in seconds.
//
// ru_maxrss also takes in the peak of this program itself before the command
// replaces it (the larger of the two counts), so this program is linked
// statically and stays far smaller than any command it measures.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char **argv) {
    const char *out = "/dev/null";
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-o") == 0) {
        out = argv[2];
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: bench_spawn [-o FILE] command [argument ...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawnp(&pid, argv[first], &actions, nullptr, argv + first, environ) != 0) {
        fprintf(stderr, "bench_spawn: cannot run %s\n", argv[first]);
        return 127;
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.6f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), seconds_of(usage.ru_utime),
           seconds_of(usage.ru_stime));
    return 0;
}
