/* Times a command from inside the process that starts it, so that no shell, subshell or time-limit program
 * is counted: from just before the first child is spawned to the return of the last wait, on the monotonic
 * clock. With --count N it starts N copies at once (the rate test) and reports each child's own time too.
 *
 *   exec_time [--count N] [--limit SECONDS] [--out PREFIX] -- COMMAND [ARGS...]
 *
 * Prints "wall_ms=W" and one "child K rc=R ms=M" line per copy (K from 1; R is the exit code, 128 + the
 * signal for a child that a signal ended, 127 when it could not be started). Each child's standard output
 * and error go to PREFIX.K (default: /dev/null). Children still running after the limit (default 60 s) are
 * killed. Exit code: 0 when every child exited 0, 1 otherwise, 2 for a usage error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#define MAX_CHILDREN 256

static pid_t children[MAX_CHILDREN];
static int started;
static volatile sig_atomic_t expired;

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void on_alarm(int sig)
{
    (void)sig;
    expired = 1;
    for (int i = 0; i < started; ++i)
        if (children[i] > 0)
            kill(children[i], SIGKILL);
}

static int usage(void)
{
    fprintf(stderr, "usage: exec_time [--count N] [--limit SECONDS] [--out PREFIX] -- COMMAND [ARGS...]\n");
    return 2;
}

int main(int argc, char** argv)
{
    int count = 1, limit = 60, i = 1;
    const char* prefix = NULL;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc)
            return usage();
        if (strcmp(argv[i], "--count") == 0)
            count = atoi(argv[++i]);
        else if (strcmp(argv[i], "--limit") == 0)
            limit = atoi(argv[++i]);
        else if (strcmp(argv[i], "--out") == 0)
            prefix = argv[++i];
        else
            return usage();
    }
    if (i + 1 >= argc || count < 1 || count > MAX_CHILDREN || limit < 1 || limit > 3600)
        return usage();
    char** command = argv + i + 1;

    /* The output files are opened before the clock starts; each child gets its own as stdout and stderr. */
    posix_spawn_file_actions_t actions[MAX_CHILDREN];
    for (int k = 0; k < count; ++k) {
        char path[4096];
        if (prefix)
            snprintf(path, sizeof path, "%s.%d", prefix, k + 1);
        else
            snprintf(path, sizeof path, "/dev/null");
        posix_spawn_file_actions_init(&actions[k]);
        posix_spawn_file_actions_addopen(&actions[k], 1, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions[k], 1, 2);
    }
    struct sigaction alarm_action;
    memset(&alarm_action, 0, sizeof alarm_action);
    alarm_action.sa_handler = on_alarm;
    sigaction(SIGALRM, &alarm_action, NULL);

    double start[MAX_CHILDREN], end[MAX_CHILDREN];
    int rc[MAX_CHILDREN];
    const double t0 = now_ms();
    alarm((unsigned)limit);
    for (int k = 0; k < count; ++k) {
        start[k] = now_ms();
        pid_t pid;
        if (posix_spawnp(&pid, command[0], &actions[k], NULL, command, environ) != 0) {
            children[k] = -1;
            rc[k] = 127;
            end[k] = now_ms();
        } else {
            children[k] = pid;
        }
        started = k + 1;
    }
    int running = 0;
    for (int k = 0; k < count; ++k)
        running += children[k] > 0;
    while (running > 0) {
        int status;
        pid_t pid = waitpid(-1, &status, 0);
        const double t = now_ms();
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (children[k] == pid) {
                end[k] = t;
                rc[k] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                children[k] = 0;
                --running;
            }
        }
    }
    const double t1 = now_ms();
    alarm(0);

    int failed = 0;
    printf("wall_ms=%.3f\n", t1 - t0);
    for (int k = 0; k < count; ++k) {
        printf("child %d rc=%d ms=%.3f%s\n", k + 1, rc[k], end[k] - start[k], expired && rc[k] == 128 + SIGKILL ? " killed" : "");
        failed |= rc[k] != 0;
        posix_spawn_file_actions_destroy(&actions[k]);
    }
    return failed ? 1 : 0;
}
