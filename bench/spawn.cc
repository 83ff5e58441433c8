// Runs one command and prints what it cost: "seconds kib status user system".
//
//   bench_spawn [-o FILE] [-t SECONDS] command [argument ...]
//
// The command's standard input is /dev/null; its standard output goes to FILE
// (made anew) or to /dev/null; its standard error to /dev/null. A command
// still running after SECONDS (default 600) is killed. seconds is the
// wall time from just before the spawn to the end of the wait; kib is the
// command's peak resident memory (ru_maxrss); status is its exit status, or
// 128 plus the signal that ended it; user and system are its processor times
// in seconds.
//
// ru_maxrss also takes in the peak of this program itself before the command
// replaces it (the larger of the two counts), so this program is linked
// statically and stays far smaller than any command it measures.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

double seconds_of(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

void on_alarm(int) {}

}  // namespace

int main(int argc, char **argv) {
    const char *out = "/dev/null";
    unsigned limit = 600;
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        if (strcmp(argv[first], "-o") == 0) {
            out = argv[first + 1];
        } else if (strcmp(argv[first], "-t") == 0) {
            limit = static_cast<unsigned>(strtoul(argv[first + 1], nullptr, 10));
        } else {
            break;
        }
    }
    if (first >= argc) {
        fprintf(stderr, "usage: bench_spawn [-o FILE] [-t SECONDS] command [argument ...]\n");
        return 2;
    }
    struct sigaction alarm_action = {};
    alarm_action.sa_handler = on_alarm;  // no SA_RESTART: the alarm ends the wait
    sigaction(SIGALRM, &alarm_action, nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    alarm(limit);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawnp(&pid, argv[first], &actions, nullptr, argv + first, environ) != 0) {
        fprintf(stderr, "bench_spawn: cannot run %s\n", argv[first]);
        return 127;
    }
    int status;
    rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 1;
        kill(pid, SIGKILL);
        fprintf(stderr, "bench_spawn: %s still ran after %u s and was killed\n", argv[first], limit);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    alarm(0);
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.6f %ld %d %.6f %.6f\n", seconds, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), seconds_of(usage.ru_utime),
           seconds_of(usage.ru_stime));
    return 0;
}
