/* Runs one command with its output sent to /dev/null and prints its wall
 * time, the peak resident set of the process tree and the exit status:
 *
 *   measure CMD ARG...   ->   "SECONDS PEAK_KIB STATUS FLOOR_KIB CPU_SECONDS"
 *
 * CPU_SECONDS is user plus system time of the process tree: on a busy
 * machine it drifts less than the wall time, which also counts waiting.
 *
 * Linux carries a process's peak resident set across exec, so a child
 * forked from a large parent (a Python runner) would report the parent's
 * size. This program is linked statically and kept tiny; FLOOR_KIB is its
 * own peak, the most that the reported figure can owe to it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long ownpeak(void)
{
    char line[256];
    long kib = 0;
    FILE* f = fopen("/proc/self/status", "r");
    if (f == NULL)
        return 0;
    while (fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, "VmHWM:", 6) == 0)
            kib = strtol(line + 6, NULL, 10);
    fclose(f);
    return kib;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: measure CMD ARG...\n");
        return 2;
    }
    const long floor = ownpeak();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("%.6f %ld %d %ld %.6f\n", wall, usage.ru_maxrss, code, floor, cpu);
    return 0;
}
